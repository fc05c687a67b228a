// Stands in for the printer driver's port monitor: owns a named file mapping of 332 bytes, the
// status block, and changes it on commands read line by line from stdin. Answers "ok" or
// "error <why>" on stdout after each command.
//
//   create MAPPINGNAME          create the mapping under this exact name, 332 zero bytes
//   status A B C D OFFLINE      status bytes in hex, offline indicator in decimal
//   area N LENGTH [HEXBYTES]    data of area N (1..3) and its length field (may exceed the data)
//   remove                      close the mapping, so that it no longer exists
//   quit
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr DWORD kBlockSize = 332;
constexpr std::size_t kAreaSize = 104;

HANDLE g_mapping = nullptr;
std::uint8_t *g_block = nullptr;

void removeBlock()
{
    if (g_block)
        UnmapViewOfFile(g_block);
    if (g_mapping)
        CloseHandle(g_mapping);
    g_block = nullptr;
    g_mapping = nullptr;
}

void putLe32(std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        g_block[offset + i] = std::uint8_t(v >> (8 * i));
}

std::string create(const std::string &name)
{
    removeBlock();
    g_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize,
                                   name.c_str());
    if (!g_mapping)
        return "error CreateFileMapping " + std::to_string(GetLastError());
    g_block = static_cast<std::uint8_t *>(MapViewOfFile(g_mapping, FILE_MAP_WRITE, 0, 0, kBlockSize));
    if (!g_block) {
        removeBlock();
        return "error MapViewOfFile " + std::to_string(GetLastError());
    }
    std::memset(g_block, 0, kBlockSize);
    return "ok";
}

std::string run(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create") {
        std::string name;
        std::getline(in >> std::ws, name);
        return name.empty() ? "error no name" : create(name);
    }
    if (cmd == "remove") {
        removeBlock();
        return "ok";
    }
    if (!g_block)
        return "error no block";
    if (cmd == "status") {
        unsigned a, b, c, d;
        std::uint32_t offline;
        if (!(in >> std::hex >> a >> b >> c >> d >> std::dec >> offline))
            return "error bad status";
        g_block[0] = std::uint8_t(a);
        g_block[1] = std::uint8_t(b);
        g_block[2] = std::uint8_t(c);
        g_block[3] = std::uint8_t(d);
        putLe32(4, offline);
        return "ok";
    }
    if (cmd == "area") {
        int n;
        std::uint32_t length;
        std::string bytes;
        if (!(in >> n >> length) || n < 1 || n > 3)
            return "error bad area";
        in >> bytes;
        if (bytes.size() % 2 != 0 || bytes.size() / 2 > kAreaSize)
            return "error bad bytes";
        std::uint8_t *area = g_block + 8 + std::size_t(n - 1) * kAreaSize;
        std::memset(area, 0, kAreaSize);
        for (std::size_t i = 0; i < bytes.size() / 2; ++i)
            area[i] = std::uint8_t(std::stoul(bytes.substr(2 * i, 2), nullptr, 16));
        putLe32(320 + std::size_t(n - 1) * 4, length);
        return "ok";
    }
    return "error unknown command";
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "quit")
            break;
        std::cout << run(line) << std::endl;
    }
    removeBlock();
    return 0;
}
