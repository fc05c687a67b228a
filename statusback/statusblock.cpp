// Decoding of the status block that the printer driver publishes.
#include "statusblock.h"

namespace kvr {

namespace {

uint32_t readLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct ByteValue {
    uint8_t byte;
    uint32_t adds;
};

constexpr ByteValue kByteA[] = {
    {0x14, 0x110}, {0x1C, 0x010}, {0x20, 0x008}, {0x38, 0x008},
    {0x3C, 0x018}, {0x40, 0x100}, {0x58, 0x100}, {0x5C, 0x110},
};
constexpr ByteValue kByteB[] = {
    {0x01, 0x200}, {0x04, 0x040}, {0x08, 0x020}, {0x20, 0x080},
};
constexpr ByteValue kByteC[] = {
    {0x03, 0x004}, {0x0C, 0x002}, {0x0F, 0x002},
};

template <std::size_t N>
uint32_t lookup(const ByteValue (&table)[N], uint8_t byte)
{
    for (const ByteValue &row : table) {
        if (row.byte == byte)
            return row.adds;
    }
    return 0;
}

} // namespace

uint32_t decodeStatus(const uint8_t *block)
{
    if (readLe32(block + kOfflineOffset) == 1)
        return 0x1;
    const uint8_t a = block[0], b = block[1], c = block[2], d = block[3];
    // The driver reports a healthy idle printer with this exact pattern.
    if (a == 0x10 && b == 0x00 && c == 0x00 && d == 0x0F)
        return 0;
    return lookup(kByteA, a) + lookup(kByteB, b) + lookup(kByteC, c);
}

uint32_t areaLength(const uint8_t *block, int area)
{
    if (area < 1 || area > kAreaCount)
        return 0;
    const uint32_t length = readLe32(block + kLengthOffset + std::size_t(area - 1) * 4);
    // A length beyond the area would read the next area or past the block.
    return length > kAreaSize ? uint32_t(kAreaSize) : length;
}

const uint8_t *areaData(const uint8_t *block, int area)
{
    if (area < 1 || area > kAreaCount)
        return nullptr;
    return block + kAreaOffset + std::size_t(area - 1) * kAreaSize;
}

} // namespace kvr
