// Layout of the 332-byte status block and its reduction to a status word. Pure functions,
// shared by the status module and its tests.
#ifndef KVR_STATUSBLOCK_H
#define KVR_STATUSBLOCK_H

#include <cstddef>
#include <cstdint>

namespace kvr {

constexpr std::size_t kBlockSize = 332;
constexpr std::size_t kOfflineOffset = 4;
constexpr std::size_t kAreaOffset = 8;       // area n (1..3) starts at 8 + (n - 1) * 104
constexpr std::size_t kAreaSize = 104;
constexpr std::size_t kLengthOffset = 320;   // length of area n at 320 + (n - 1) * 4
constexpr int kAreaCount = 3;

constexpr uint32_t kStatusReadFailed = 0x400;

// Status word of a block: offline, the "all clear" byte pattern, or the sum of the byte tables.
uint32_t decodeStatus(const uint8_t *block);

// Number of valid bytes of data area 1..3, limited to the area's 104 bytes.
uint32_t areaLength(const uint8_t *block, int area);
const uint8_t *areaData(const uint8_t *block, int area);

} // namespace kvr

#endif
