// The Windows spooler queue reader under wine: OpenPrinterW, GetPrinterW levels 2 and 6 and
// ClosePrinter on a queue of the private cupsd that wine's spooler lists, and the list of the
// queues. Wine reports status 0 for every queue, so the status bits are covered by the
// monitor's table tests.
// Argument: a listed queue.
#include "spoolerqueue.h"
#include "spoolertestsupport.h"
#include "wintest.h"

#include <algorithm>
#include <string>

namespace {

void testOpenAndRead(const std::string &queue)
{
    std::unique_ptr<SpoolerQueue> reader = createSpoolerQueue();
    SpoolerReading reading;
    reading.level2Status = reading.level6Status = 0xDEAD;
    reading.jobs = -1;
    CHECK(!reader->read(reading), "read before open fails");

    CHECK(reader->open(queue), "open a listed queue");
    CHECK(reader->read(reading), "read levels 2 and 6");
    CHECK_EQ(reading.level2Status, std::uint32_t(0), "level-2 Status as wine reports it");
    CHECK_EQ(reading.level6Status, std::uint32_t(0), "level-6 dwStatus as wine reports it");
    CHECK_EQ(reading.jobs, 0, "level-2 cJobs of the empty queue");
    CHECK(reader->read(reading), "a second read with the same buffers");

    reader->close();
    CHECK(!reader->read(reading), "read after close fails");
    CHECK(reader->open(queue), "open again after close");
    CHECK(reader->read(reading), "read after reopening");
}

void testUnknownNames(const std::string &queue)
{
    const std::string names[] = {"KvrNoSuchQueue", queue + "-gone", ""};
    for (const std::string &name : names) {
        std::unique_ptr<SpoolerQueue> reader = createSpoolerQueue();
        CHECK(!reader->open(name), "open \"" + name + "\" fails");
        SpoolerReading reading;
        CHECK(!reader->read(reading), "read after the failed open of \"" + name + "\" fails");
    }

    // A failed open drops the queue opened before.
    std::unique_ptr<SpoolerQueue> reader = createSpoolerQueue();
    SpoolerReading reading;
    CHECK(reader->open(queue) && reader->read(reading), "open and read a listed queue");
    CHECK(!reader->open("KvrNoSuchQueue"), "open an unknown name on the same reader");
    CHECK(!reader->read(reading), "the earlier queue is no longer read");
}

// The level-2 information holds the queue's comment, location and other strings; when they grow
// after open, the buffer sized at open is too small. The reader grows it and reads once more.
void testLevel2GrowsBeyondBuffer(const std::string &queue)
{
    std::unique_ptr<SpoolerQueue> reader = createSpoolerQueue();
    SpoolerReading reading;
    CHECK(spoolertest::editLevel2(queue, [](PRINTER_INFO_2W &info) { info.pComment = const_cast<LPWSTR>(L"short"); }),
          "comment set short through SetPrinterW");
    CHECK(reader->open(queue), "open with the short comment");
    CHECK(reader->read(reading), "read with the buffer sized at open");

    const std::wstring longComment(2000, L'c');
    CHECK(spoolertest::editLevel2(queue, [&](PRINTER_INFO_2W &info) {
              info.pComment = const_cast<LPWSTR>(longComment.c_str());
          }), "comment grown to 2000 characters through SetPrinterW");
    CHECK(reader->read(reading), "read after level 2 outgrew its buffer");
    CHECK(reader->read(reading), "next read with the grown buffer");

    const std::wstring longerComment(8000, L'd');
    CHECK(spoolertest::editLevel2(queue, [&](PRINTER_INFO_2W &info) {
              info.pComment = const_cast<LPWSTR>(longerComment.c_str());
              info.pLocation = const_cast<LPWSTR>(longerComment.c_str());
          }), "comment and location grown again");
    CHECK(reader->read(reading), "read after growing a second time");

    spoolertest::editLevel2(queue, [](PRINTER_INFO_2W &info) { info.pComment = const_cast<LPWSTR>(L""); info.pLocation = const_cast<LPWSTR>(L""); });
}

// The queue list the panel and the configuration check get: the listed queue among the names,
// and the default printer, when there is one, among them too.
void testListed(const std::string &queue)
{
    const SpoolerQueueNames queues = listSpoolerQueues();
    CHECK(std::find(queues.names.begin(), queues.names.end(), queue) != queues.names.end(),
          "the listed queue is among the names");
    CHECK(queues.defaultName.empty()
              || std::find(queues.names.begin(), queues.names.end(), queues.defaultName) != queues.names.end(),
          "the default printer \"" + queues.defaultName + "\" is among the names");
}

} // namespace

int main(int argc, char **argv)
{
    const std::string queue = argc > 1 ? argv[1] : "";
    if (spoolertest::requireQueue(queue)) {
        testOpenAndRead(queue);
        testUnknownNames(queue);
        testLevel2GrowsBeyondBuffer(queue);
        testListed(queue);
    }
    return wintest::summary();
}
