// Puts a test in a network namespace of its own, so the agent's fixed local port 45454 and
// every other loopback port are never shared with tests running beside it.
#pragma once

#include <QtGlobal>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace TestNetwork {

// Moves this process, and every process it starts from now on (broker, agent), into a network
// namespace of its own with only the loopback interface up. The agent's fixed local port 45454
// is then never shared with another test running beside this one. Needs root; without it the
// test goes on in the machine's network and says so.
inline void usePrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        qWarning("no private network namespace (%s): port 45454 is shared with the machine", std::strerror(errno));
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!up)
        qFatal("private network namespace without loopback: %s", std::strerror(errno));
}

} // namespace TestNetwork
