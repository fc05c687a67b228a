// The status block as the named file mapping "Global\BIDI_<printer>" of the driver's port monitor.
#include "sharedblock.h"

#include "ansiname.h"
#include "statusblock.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace kvr {

std::string blockName(const std::string &printerName)
{
    return cutAnsi("Global\\BIDI_" + printerName, 255);
}

SharedBlock::~SharedBlock()
{
    close();
}

bool SharedBlock::open(const std::string &name)
{
    close();
    const int units = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    if (units <= 0)
        return false;
    std::vector<wchar_t> wide(static_cast<std::size_t>(units));
    if (MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), units) != units)
        return false;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide.data());
    if (!mapping)
        return false;
    m_handle = reinterpret_cast<std::intptr_t>(mapping);
    return true;
}

bool SharedBlock::copyTo(uint8_t *out)
{
    if (m_handle == -1)
        return false;
    HANDLE mapping = reinterpret_cast<HANDLE>(m_handle);
    const void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kBlockSize);
    if (!view)
        return false;
    std::memcpy(out, view, kBlockSize);
    UnmapViewOfFile(view);
    return true;
}

void SharedBlock::close()
{
    if (m_handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = -1;
    }
}

} // namespace kvr
