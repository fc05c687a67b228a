// 8-bit printer names on Windows: the ANSI code page (CP_ACP), which may use two bytes per character.
#include "ansiname.h"

#include <windows.h>

#include <vector>

namespace kvr {

std::string cutAnsi(const std::string &name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return name;
    std::size_t cut = 0;
    while (cut < name.size()) {
        const std::size_t step = IsDBCSLeadByte(static_cast<BYTE>(name[cut])) ? 2 : 1;
        if (cut + step > maxBytes)
            break;
        cut += step;
    }
    return name.substr(0, cut);
}

namespace {

// Bytes needed for the first `units` UTF-16 units, without terminator; -1 when not convertible.
int ansiLength(const wchar_t *name, int units)
{
    if (units == 0)
        return 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, name, units, nullptr, 0, nullptr, nullptr);
    return n > 0 ? n : -1;
}

} // namespace

bool utf16ToAnsi(const KvrWChar *name, std::size_t maxBytes, std::string &out)
{
    out.clear();
    if (!name)
        return false;
    int units = 0;
    while (name[units])
        ++units;
    int bytes = ansiLength(name, units);
    if (bytes < 0)
        return false;
    // Drop trailing characters (never half a surrogate pair) until the rest fits.
    while (units > 0 && std::size_t(bytes) > maxBytes) {
        --units;
        if (units > 0 && name[units] >= 0xDC00 && name[units] <= 0xDFFF
            && name[units - 1] >= 0xD800 && name[units - 1] <= 0xDBFF)
            --units;
        bytes = ansiLength(name, units);
        if (bytes < 0)
            return false;
    }
    if (bytes == 0)
        return true;
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    if (WideCharToMultiByte(CP_ACP, 0, name, units, buffer.data(), bytes, nullptr, nullptr) != bytes)
        return false;
    out.assign(buffer.data(), buffer.size());
    return true;
}

} // namespace kvr
