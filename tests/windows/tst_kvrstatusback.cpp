// KvrStatusBack.dll under wine: a separate writer process owns a real "Global\BIDI_<name>"
// mapping and changes it while the DLL reads it on demand and from its polling thread.
// Arguments: a queue that wine's spooler lists, and one whose port name contains "COM".
#include "bidiwriterprocess.h"
#include "kvrstatusback.h"
#include "spoolertestsupport.h"
#include "wintest.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using wintest::nowMs;
using wintest::waitFor;

// Plays both sides of the status block: a child process publishes and changes it, while this
// process calls the DLL and compares what it returns or reports. A typical test creates the
// mapping under the queue's name, sets its bytes, opens the printer, reads and closes. The
// callbacks store what they hear under one mutex, and the tests wait on copies of those lists. The
// writer and the DLL's open printer are shared, so the tests run one after another, and those that
// open a printer close it at the end.
std::string g_queue;
std::string g_comQueue;
// Holds one block at a time, as "create" first drops the mapping it had. A test that needs two
// blocks at once starts a second writer.
BidiWriterProcess g_writer;

// The name is the only link between the two processes: the DLL is given just the printer name and
// has to arrive at the same string.
std::string mappingName(const std::string &printer) { return "Global\\BIDI_" + printer; }

// --- what the callbacks heard

std::mutex g_heardMutex;
// This list and g_data are touched only under g_heardMutex, because the DLL's polling thread
// appends while the test thread reads.
std::vector<std::uint32_t> g_statuses;
struct DataCall { std::uint32_t area; std::vector<std::uint8_t> bytes; };
std::vector<DataCall> g_data;

void onStatus(std::uint32_t status)
{
    std::lock_guard<std::mutex> lock(g_heardMutex);
    g_statuses.push_back(status);
}

// Copies the bytes during the call, so nothing depends on how long the DLL keeps its buffer. The
// length is stored as given, so that a test can see one that exceeds the area.
void onData(const std::uint8_t *data, std::uint32_t length, std::uint32_t area)
{
    std::lock_guard<std::mutex> lock(g_heardMutex);
    g_data.push_back({area, std::vector<std::uint8_t>(data, data + length)});
}

// Separates the phases of a test: what is heard from here on belongs to the checks that follow.
void clearHeard()
{
    std::lock_guard<std::mutex> lock(g_heardMutex);
    g_statuses.clear();
    g_data.clear();
}

// Returns a copy, so the lock is held only while copying and the polling thread is not held up by
// a comparison.
std::vector<std::uint32_t> statusesHeard()
{
    std::lock_guard<std::mutex> lock(g_heardMutex);
    return g_statuses;
}

std::vector<DataCall> dataHeard()
{
    std::lock_guard<std::mutex> lock(g_heardMutex);
    return g_data;
}

// Takes four status bytes in hex and the offline indicator in decimal, such as "14 04 03 00 1". It
// gives false until a "create" has succeeded, as the writer then answers "error no block".
bool setBlock(const char *bytesAndOffline) { return g_writer.command(std::string("status ") + bytesAndOffline); }

// --- tests

void testExportsResolveByName()
{
    HMODULE dll = LoadLibraryW(L"KvrStatusBack.dll");
    CHECK(dll != nullptr, "KvrStatusBack.dll loads");
    if (!dll)
        return;
    // GetProcAddress wants the exact name, so an export decorated in the style of _Name@4 would
    // fail here.
    const char *names[] = {"BidiOpenMonPrinter", "BidiOpenMonPrinterW", "BidiCloseMonPrinter",
                           "BidiGetStatus", "BidiSetCallBackFunction", "BidiSetStatusBackFunction",
                           "BidiCancelStatusBack", "BidiCancelCallBackFunction"};
    for (const char *name : names)
        CHECK(GetProcAddress(dll, name) != nullptr, std::string("GetProcAddress finds ") + name);
    FreeLibrary(dll);
}

// The first read switches two-way communication on and runs the one read-back job, which
// waits 1000 ms; later reads find the attribute set and skip both.
void testQueuePreparation()
{
    // Clears the bidi bit, which an earlier run may have left set; with it set, the first read
    // would skip the job that is timed below.
    CHECK(spoolertest::editLevel2(g_queue, [](PRINTER_INFO_2W &info) { info.Attributes = 0; }),
          "queue attributes reset through SetPrinterW");
    CHECK_EQ(spoolertest::attributes(g_queue), DWORD(0), "attributes before the first read");
    CHECK(g_writer.command("create " + mappingName(g_queue)), "writer creates the block");
    CHECK(setBlock("10 00 00 0F 0"), "writer sets the idle pattern");

    CHECK_EQ(BidiOpenMonPrinter(g_queue.c_str()), 1, "BidiOpenMonPrinter on a listed queue");
    std::uint64_t t0 = nowMs();
    CHECK_EQ(BidiGetStatus(), 0, "first read of the idle block");
    const std::uint64_t first = nowMs() - t0;
    // The job waits 1000 ms; the limit of 950 tolerates a coarse clock.
    CHECK(first >= 950, "first read runs the initialisation job and waits (took "
                            + std::to_string(first) + " ms)");
    // 0x1800 is PRINTER_ATTRIBUTE_ENABLE_BIDI (0x800) together with PRINTER_ATTRIBUTE_RAW_ONLY
    // (0x1000).
    CHECK_EQ(spoolertest::attributes(g_queue), DWORD(0x1800), "attributes after preparation");

    t0 = nowMs();
    CHECK_EQ(BidiGetStatus(), 0, "second read");
    const std::uint64_t second = nowMs() - t0;
    CHECK(second < 500, "second read skips the initialisation job (took " + std::to_string(second) + " ms)");

    // An attribute word that already has two-way communication is left as it is.
    CHECK(spoolertest::editLevel2(g_queue, [](PRINTER_INFO_2W &info) { info.Attributes = 0x800 | 0x40; }),
          "queue attributes set to bidi plus local");
    t0 = nowMs();
    BidiGetStatus();
    CHECK(nowMs() - t0 < 500, "read on a queue with bidi already on runs no job");
    // 0x840 is the 0x800 | 0x40 written above. Had the DLL prepared the queue again, the word
    // would have changed, for instance by gaining 0x1000.
    CHECK_EQ(spoolertest::attributes(g_queue), DWORD(0x840), "attributes with bidi already on stay");
    BidiCloseMonPrinter();
}

// block is passed to setBlock() as it stands; expected is the status that BidiGetStatus() must
// decode from it.
struct DecodeRow { const char *name; const char *block; std::uint32_t expected; };

void testDecodeThroughMapping()
{
    // The codes found for A, B and C are combined bit by bit. In the row "1C 01 0F 0F 0", A = 1C
    // gives 0x010, B = 01 gives 0x200 and C = 0F gives 0x002, together 0x212; rows with one of
    // these bytes alone show the parts.
    const DecodeRow rows[] = {
        {"idle pattern 10 00 00 0F", "10 00 00 0F 0", 0x000},
        {"10 00 00 00: no table lists A = 0x10", "10 00 00 00 0", 0x000},
        {"offline indicator 1 wins over any bytes", "14 04 03 00 1", 0x001},
        {"offline indicator 1 with the idle pattern", "10 00 00 0F 1", 0x001},
        {"offline indicator 2 is not offline", "14 04 03 00 2", 0x154},
        {"A 14, B 04, C 03", "14 04 03 00 0", 0x154},
        {"A 3C, B 20, C 0C", "3C 20 0C 00 0", 0x09A},
        {"A 1C drawer open", "1C 00 00 00 0", 0x010},
        {"A 20 door open", "20 00 00 00 0", 0x008},
        {"A 38 door open", "38 00 00 00 0", 0x008},
        {"A 40", "40 00 00 00 0", 0x100},
        {"A 58", "58 00 00 00 0", 0x100},
        {"A 5C", "5C 00 00 00 0", 0x110},
        {"B 01 battery low", "00 01 00 00 0", 0x200},
        {"B 08 error", "00 08 00 00 0", 0x020},
        {"C 0F paper out", "00 00 0F 00 0", 0x002},
        {"D is ignored outside the idle pattern", "1C 01 0F 0F 0", 0x212},
        {"A 80 and above with unlisted B and C", "80 02 05 00 0", 0x000},
        {"A FF with unlisted B and C", "FF 10 01 00 0", 0x000},
    };
    CHECK(g_writer.command("create " + mappingName(g_queue)), "writer creates the block");
    CHECK_EQ(BidiOpenMonPrinter(g_queue.c_str()), 1, "open for the decode table");
    // One open serves the whole table, because each BidiGetStatus() has to see the bytes the
    // writer has just set.
    for (const DecodeRow &row : rows) {
        // If the writer refused the row, the block would still hold the previous row's bytes, and
        // the read would be judged against the wrong expectation.
        if (!CHECK(setBlock(row.block), std::string("writer sets ") + row.name))
            continue;
        CHECK_EQ(BidiGetStatus(), int32_t(row.expected), row.name);
    }
    BidiCloseMonPrinter();
}

void testOpenAndClose()
{
    CHECK(g_writer.command("create " + mappingName(g_queue)), "writer creates the block");
    CHECK(setBlock("1C 00 00 00 0"), "writer sets drawer open");

    const std::wstring wide = spoolertest::widen(g_queue);
    CHECK_EQ(BidiOpenMonPrinterW(reinterpret_cast<const KvrWChar *>(wide.c_str())), 1,
             "BidiOpenMonPrinterW on a listed queue");
    CHECK_EQ(BidiGetStatus(), 0x10, "read after the UTF-16 open");
    CHECK_EQ(BidiCloseMonPrinter(), 1, "BidiCloseMonPrinter");
    std::uint64_t t0 = nowMs();
    CHECK_EQ(BidiGetStatus(), 1024, "read after closing fails although the block exists");
    // Retrying for a missing block would take about 2000 ms (20 times 100 ms), so a result within
    // 1000 ms shows that the closed state is noticed first.
    CHECK(nowMs() - t0 < 1000, "a read while closed does not retry");
    CHECK_EQ(BidiCloseMonPrinter(), 1, "closing twice");

    // Empties the lists, so that the check after the Sleep sees only calls caused by the two
    // refused registrations.
    clearHeard();
    CHECK_EQ(BidiSetCallBackFunction(onStatus, onData), 0, "BidiSetCallBackFunction while closed");
    CHECK_EQ(BidiSetStatusBackFunction(onStatus), 0, "BidiSetStatusBackFunction while closed");
    Sleep(200);  // a polling thread, had one been started, would have called back by now
    CHECK(statusesHeard().empty() && dataHeard().empty(), "no callback while closed");
    CHECK_EQ(BidiCancelStatusBack(), 1, "BidiCancelStatusBack without callbacks");
    CHECK_EQ(BidiCancelCallBackFunction(), 1, "BidiCancelCallBackFunction without callbacks");

    // Opening again while open replaces the name: the second block is read.
    const std::string other = "KvrNotAQueue";
    // A separate process, because g_writer must keep the listed queue's block alive while this one
    // exists.
    BidiWriterProcess otherWriter;
    CHECK(otherWriter.start(), "second writer starts");
    CHECK(otherWriter.command("create " + mappingName(other)) && otherWriter.command("status 20 00 00 00 0"),
          "second writer sets door open");
    CHECK_EQ(BidiOpenMonPrinter(g_queue.c_str()), 1, "open the listed queue");
    CHECK_EQ(BidiOpenMonPrinter(other.c_str()), 1,
             "open a name the spooler does not know: the enumeration alone decides");
    // The value tells the blocks apart: the listed queue's block still holds 1C, which would read
    // as 0x10, while the second block holds 20.
    CHECK_EQ(BidiGetStatus(), 0x8, "the unknown name's block is read; preparing its queue fails quietly");

    // A name that cannot be converted leaves nothing open, not even the earlier printer.
    const KvrWChar loneSurrogate[] = {0x004B, 0xD800, 0x0041, 0};
    // 0xD800 is a high surrogate and needs a partner from 0xDC00 to 0xDFFF, but 0x0041 follows.
    // The return value is not compared; the read below shows that no printer is open.
    BidiOpenMonPrinterW(loneSurrogate);
    CHECK_EQ(BidiGetStatus(), 1024, "read after opening an unconvertible name");
    BidiCloseMonPrinter();
}

// The whole mapping name is cut to 255 characters.
void testLongNameIsCut()
{
    const std::string name(300, 'P');
    // The prefix "Global\BIDI_" has 12 characters, so 243 of the 300 letters remain. The cut
    // applies to prefix and name together, not to the printer name alone.
    const std::string cut = mappingName(name).substr(0, 255);
    BidiWriterProcess writer;
    CHECK(writer.start(), "writer for the long name starts");
    CHECK(writer.command("create " + cut) && writer.command("status 14 04 03 00 0"),
          "writer creates the block under the cut name");
    CHECK_EQ(BidiOpenMonPrinter(name.c_str()), 1, "open with a 300-character name");
    CHECK_EQ(BidiGetStatus(), 0x154, "block found under the cut name");
    BidiCloseMonPrinter();
}

// While the block is missing a read tries once and then retry-count times more, 100 ms apart:
// 20 retries for an ordinary port, 35 when the port name contains "COM".
void testMissingBlockRetryBound()
{
    // The limits in ms bracket retries times 100: 2000 for the ordinary port and 3500 for COM. The
    // two ranges do not overlap, so a queue that used the other's retry count would fail.
    struct Row { const char *name; const std::string *queue; std::uint64_t low, high; };
    const Row rows[] = {
        {"ordinary port: 20 retries", &g_queue, 1900, 3000},
        {"port name with COM: 35 retries", &g_comQueue, 3400, 4800},
    };
    for (const Row &row : rows) {
        CHECK(g_writer.command("create " + mappingName(*row.queue)) && setBlock("00 00 00 00 0"),
              std::string(row.name) + ": writer creates the block");
        CHECK_EQ(BidiOpenMonPrinter(row.queue->c_str()), 1, std::string(row.name) + ": open");
        // This read prepares the queue (the COM queue for the first time) and learns its port.
        CHECK_EQ(BidiGetStatus(), 0, std::string(row.name) + ": read while the block exists");
        // A named mapping disappears only when its last handle and view are closed, so the block
        // is really gone only if the DLL holds none between reads.
        CHECK(g_writer.command("remove"), "writer removes the block");
        // The clock starts after the writer has answered, which keeps the pipe exchange out of the
        // measured time.
        const std::uint64_t t0 = nowMs();
        CHECK_EQ(BidiGetStatus(), 1024, std::string(row.name) + ": read of the missing block");
        const std::uint64_t took = nowMs() - t0;
        std::printf("%s: missing block read took %llu ms\n", row.name, static_cast<unsigned long long>(took));
        CHECK(took >= row.low && took <= row.high,
              std::string(row.name) + ": took " + std::to_string(took) + " ms, expected "
                  + std::to_string(row.low) + " to " + std::to_string(row.high));
        BidiCloseMonPrinter();
    }
}

// Follows the polling from registration through a change, a missing block, a cancel and a new
// registration to the close. The order matters: each phase relies on the block and the lists left
// by the one before. Most lists are compared whole, so a repeated or stray report fails as well as
// a missing one.
void testPollingThread()
{
    CHECK(g_writer.command("create " + mappingName(g_queue)) && setBlock("10 00 00 0F 0"),
          "writer creates the idle block");
    // The length field decides, not the data: area 1 holds 41 42 43 ("ABC") with length 3 and must
    // be reported, while area 2 holds two bytes with length 0 and must not.
    CHECK(g_writer.command("area 1 3 414243") && g_writer.command("area 2 0 4445")
              && g_writer.command("area 3 0"),
          "writer fills area 1 with 3 bytes, area 2 with data but length 0");
    CHECK_EQ(BidiOpenMonPrinter(g_queue.c_str()), 1, "open for polling");
    clearHeard();
    CHECK_EQ(BidiSetCallBackFunction(onStatus, onData), 1, "BidiSetCallBackFunction while open");

    // The data does not change meanwhile, so three calls show that it is sent again each cycle,
    // unlike the status, which is sent only when it changes.
    CHECK(waitFor([] { return dataHeard().size() >= 3; }, 2000), "data callback called on every cycle");
    CHECK(statusesHeard().empty(), "no status callback for the normal state 0 at the start");
    {
        // Both flags start true and would stay so for an empty list; the wait above has already
        // recorded a failure in that case.
        bool allArea1 = true, bytesRight = true;
        for (const DataCall &call : dataHeard()) {
            allArea1 = allArea1 && call.area == 1;
            bytesRight = bytesRight && call.bytes == std::vector<std::uint8_t>{'A', 'B', 'C'};
        }
        CHECK(allArea1, "only area 1 is reported: area 2 has length 0");
        CHECK(bytesRight, "area 1 carries its 3 valid bytes");
    }

    CHECK(setBlock("14 04 03 00 0"), "writer changes the status");
    CHECK(waitFor([] { return !statusesHeard().empty(); }, 2000), "status callback hears the change");
    Sleep(300);  // about 12 more polling cycles over an unchanged block
    CHECK(statusesHeard() == std::vector<std::uint32_t>{0x154}, "the change is reported once");

    // A length beyond the area's 104 bytes must not read past the area (or the block).
    CHECK(g_writer.command("area 3 4000 5a5a"), "writer sets area 3's length to 4000");
    // The wait looks for area 3 by number, because area 1 goes on being reported and a mere count
    // of calls would prove nothing.
    CHECK(waitFor([] {
              for (const DataCall &call : dataHeard())
                  if (call.area == 3)
                      return true;
              return false;
          }, 2000), "area 3 reported");
    {
        bool limited = true;
        for (const DataCall &call : dataHeard())
            if (call.area == 3)
                limited = limited && call.bytes.size() <= 104;
        // A shorter report passes too; only more than 104 bytes is a failure.
        CHECK(limited, "area 3 length limited to the area's 104 bytes");
    }
    CHECK(g_writer.command("area 3 0"), "writer clears area 3");

    // While the block is missing nothing is reported, and never 1024.
    CHECK(g_writer.command("remove"), "writer removes the block");
    // One failed read lasts about 2000 ms, so at least its end falls within this pause and a
    // reported 1024 would be in the list.
    Sleep(2500);  // longer than one read with 20 retries
    CHECK(statusesHeard() == std::vector<std::uint32_t>{0x154}, "no status callback while the block is missing");
    CHECK(g_writer.command("create " + mappingName(g_queue)) && setBlock("1C 00 00 00 0"),
          "writer publishes the block again with drawer open");
    // Waits for two entries because 0x154 from before the gap is still in the list. The 4000 ms
    // leave room for a read that is in the middle of its retries.
    CHECK(waitFor([] { return statusesHeard().size() >= 2; }, 4000), "status callback after the block returns");
    CHECK(statusesHeard() == (std::vector<std::uint32_t>{0x154, 0x10}), "statuses heard: 0x154 then 0x10");

    CHECK_EQ(BidiCancelCallBackFunction(), 1, "BidiCancelCallBackFunction while polling");
    // Clearing comes after the cancel, so the check below also requires that no call arrives once
    // the cancel has returned.
    clearHeard();
    // A thread that had survived would now have a change to report; with the block left alone, its
    // silence would prove nothing about the status callback.
    CHECK(setBlock("20 00 00 00 0"), "writer changes the status after the cancel");
    Sleep(300);  // about 12 polling cycles, had the thread gone on
    CHECK(statusesHeard().empty() && dataHeard().empty(), "no callback after cancelling");
    CHECK_EQ(BidiGetStatus(), 0x8, "the printer stays open after cancelling");

    // A status callback alone; a status other than 0 is reported at once.
    CHECK_EQ(BidiSetStatusBackFunction(onStatus), 1, "BidiSetStatusBackFunction while open");
    CHECK(waitFor([] { return !statusesHeard().empty(); }, 2000), "first status reported at once");
    CHECK(statusesHeard() == std::vector<std::uint32_t>{0x8}, "first status is the current one");
    CHECK(dataHeard().empty(), "no data callback registered, none called");

    // Registering again replaces the callbacks: the first thread stops calling back.
    clearHeard();
    // A null data callback is accepted. The status has not changed since the last report, yet it
    // is expected again, so a new registration must not carry over what was reported before.
    CHECK_EQ(BidiSetCallBackFunction(onStatus, nullptr), 1, "registering again");
    CHECK(waitFor([] { return !statusesHeard().empty(); }, 2000), "the new thread reports the current status");
    Sleep(200);
    CHECK(statusesHeard() == std::vector<std::uint32_t>{0x8}, "only one thread reports it");

    CHECK_EQ(BidiCloseMonPrinter(), 1, "BidiCloseMonPrinter while polling");
    clearHeard();
    // This block would decode to 0x200, a change that a thread still running would report.
    CHECK(setBlock("00 01 00 00 0"), "writer changes the status after closing");
    Sleep(300);
    CHECK(statusesHeard().empty(), "no callback after closing");
    CHECK_EQ(BidiGetStatus(), 1024, "read after closing");
}

// Gives an empty string for a missing argument, which requireQueue() then turns into a failed
// check.
std::string argument(int argc, char **argv, int i) { return i < argc ? argv[i] : std::string(); }

} // namespace

int main(int argc, char **argv)
{
    g_queue = argument(argc, argv, 1);
    g_comQueue = argument(argc, argv, 2);
    // Without the writer no block can be published, so the run ends here and the summary carries
    // the failure.
    if (!CHECK(g_writer.start(), "bidi_writer.exe starts"))
        return wintest::summary();
    testExportsResolveByName();
    if (spoolertest::requireQueue(g_queue) && spoolertest::requireQueue(g_comQueue)) {
        // Runs first among the queue tests, because it leaves the bidi bit set on g_queue and so
        // spares the later reads the 1000 ms job.
        testQueuePreparation();
        testDecodeThroughMapping();
        testOpenAndClose();
        testLongNameIsCut();
        testMissingBlockRetryBound();
        testPollingThread();
    }
    // Ends the writer while main() still runs; the destructor calls stop() again later and finds
    // null handles.
    g_writer.stop();
    return wintest::summary();
}
