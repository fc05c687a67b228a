// The status block as a POSIX shared memory object "/BIDI_<printer>".
#include "sharedblock.h"

#include "ansiname.h"
#include "statusblock.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr {

std::string blockName(const std::string &printerName)
{
    return cutAnsi("/BIDI_" + printerName, 255);
}

SharedBlock::~SharedBlock()
{
    close();
}

bool SharedBlock::open(const std::string &name)
{
    close();
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0)
        return false;
    m_handle = fd;
    return true;
}

bool SharedBlock::copyTo(uint8_t *out)
{
    if (m_handle < 0)
        return false;
    const int fd = int(m_handle);
    struct stat st;
    // Touching a mapping beyond the end of a shorter object raises SIGBUS.
    if (fstat(fd, &st) != 0 || st.st_size < off_t(kBlockSize))
        return false;
    void *view = mmap(nullptr, kBlockSize, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
        return false;
    std::memcpy(out, view, kBlockSize);
    munmap(view, kBlockSize);
    return true;
}

void SharedBlock::close()
{
    if (m_handle >= 0) {
        ::close(int(m_handle));
        m_handle = -1;
    }
}

} // namespace kvr
