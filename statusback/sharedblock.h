// Read-only access to the named shared memory block that the printer driver publishes per queue.
#ifndef KVR_SHAREDBLOCK_H
#define KVR_SHAREDBLOCK_H

#include <cstdint>
#include <string>

namespace kvr {

// The platform's name of the block of a printer, cut to 255 characters as a whole.
std::string blockName(const std::string &printerName);

class SharedBlock
{
public:
    SharedBlock() = default;
    ~SharedBlock();
    SharedBlock(const SharedBlock &) = delete;
    SharedBlock &operator=(const SharedBlock &) = delete;

    // One attempt to open the named block for reading; false when it does not exist.
    bool open(const std::string &name);
    // Maps the first kBlockSize bytes read-only and copies them; false when no view can be mapped.
    bool copyTo(uint8_t *out);
    void close();

private:
    std::intptr_t m_handle = -1;
};

} // namespace kvr

#endif
