// Test peer standing in for the printer driver: creates a status block in POSIX shared memory
// and changes it on commands read line by line from stdin. Answers "ok" or "error <why>".
//
//   create NAME                 create (or open) NAME, 332 zero bytes
//   status A B C D OFFLINE      status bytes in hex, offline indicator in decimal
//   area N LENGTH [HEXBYTES]    data of area N (1..3) and its length field (may exceed the data)
//   truncate SIZE               shrink or grow the object to SIZE bytes
//   remove                      unlink the object
//   quit
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBlockSize = 332;

std::string g_name;
uint8_t *g_block = nullptr;
int g_fd = -1;

void unmap()
{
    if (g_block)
        munmap(g_block, kBlockSize);
    if (g_fd >= 0)
        close(g_fd);
    g_block = nullptr;
    g_fd = -1;
}

void removeBlock()
{
    unmap();
    if (!g_name.empty())
        shm_unlink(g_name.c_str());
    g_name.clear();
}

void putLe32(std::size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        g_block[offset + i] = uint8_t(v >> (8 * i));
}

std::string run(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create") {
        std::string name;
        in >> name;
        removeBlock();
        g_fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0644);
        if (g_fd < 0)
            return std::string("error shm_open: ") + std::strerror(errno);
        g_name = name;
        if (ftruncate(g_fd, kBlockSize) != 0)
            return std::string("error ftruncate: ") + std::strerror(errno);
        void *p = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, g_fd, 0);
        if (p == MAP_FAILED)
            return std::string("error mmap: ") + std::strerror(errno);
        g_block = static_cast<uint8_t *>(p);
        std::memset(g_block, 0, kBlockSize);
        return "ok";
    }
    if (cmd == "remove") {
        removeBlock();
        return "ok";
    }
    if (cmd == "quit")
        return "bye";
    if (!g_block)
        return "error no block";
    if (cmd == "status") {
        unsigned a, b, c, d;
        uint32_t offline;
        in >> std::hex >> a >> b >> c >> d >> std::dec >> offline;
        if (!in)
            return "error usage: status A B C D OFFLINE";
        g_block[0] = uint8_t(a);
        g_block[1] = uint8_t(b);
        g_block[2] = uint8_t(c);
        g_block[3] = uint8_t(d);
        putLe32(4, offline);
        return "ok";
    }
    if (cmd == "area") {
        int area;
        uint32_t length;
        std::string hex;
        in >> area >> length;
        if (!in || area < 1 || area > 3)
            return "error usage: area N LENGTH [HEXBYTES]";
        in >> hex;
        uint8_t *data = g_block + 8 + std::size_t(area - 1) * 104;
        std::memset(data, 0, 104);
        for (std::size_t i = 0; i + 1 < hex.size() && i / 2 < 104; i += 2)
            data[i / 2] = uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16));
        putLe32(320 + std::size_t(area - 1) * 4, length);
        return "ok";
    }
    if (cmd == "truncate") {
        long size;
        in >> size;
        if (!in || ftruncate(g_fd, size) != 0)
            return "error truncate";
        return "ok";
    }
    return "error unknown command " + cmd;
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string answer = run(line);
        std::cout << answer << std::endl;
        if (answer == "bye")
            break;
    }
    removeBlock();
    return 0;
}
