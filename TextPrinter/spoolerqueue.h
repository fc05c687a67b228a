// The platform layer under the spooler monitor: opens one spooler queue and reads its
// two status words and its job count, and lists the spooler's queues. Plain C++, so each
// platform's reader stays free of Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SpoolerReading
{
    std::uint32_t level2Status = 0;  // the Windows spooler's printer information level 2 "Status"
    std::uint32_t level6Status = 0;  // level 6 "dwStatus"
    int jobs = 0;                    // level 2 "cJobs": queued print jobs
};

class SpoolerQueue
{
public:
    virtual ~SpoolerQueue() = default;

    // Name in UTF-8. False when the spooler does not know the queue.
    virtual bool open(const std::string &name) = 0;
    // False when the queue can no longer be read.
    virtual bool read(SpoolerReading &reading) = 0;
    virtual void close() = 0;
};

// The reader of this platform's spooler (defined in spoolerqueue_win.cpp or spoolerqueue_cups.cpp).
std::unique_ptr<SpoolerQueue> createSpoolerQueue();

// The spooler's queues by name (UTF-8) and its default queue (empty: none), named as the
// toolkit's printer names them.
struct SpoolerQueueNames
{
    std::vector<std::string> names;
    std::string defaultName;
};

// Asks the spooler; blocks for as long as it takes to answer (a hung scheduler: minutes), so
// it runs on a thread of its own. Touches no shared state: a call left behind is harmless.
SpoolerQueueNames listSpoolerQueues();
