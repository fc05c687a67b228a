// The one table from CUPS printer state and state reasons to spooler status flags.
#include "cupsstatemap.h"

namespace CupsStateMap {

namespace {
// Windows spooler status flag values.
constexpr std::uint32_t Paused = 0x1;
constexpr std::uint32_t PaperJam = 0x8;
constexpr std::uint32_t PaperOut = 0x10;
constexpr std::uint32_t Offline = 0x80;
constexpr std::uint32_t Printing = 0x400;
constexpr std::uint32_t OutputBinFull = 0x800;
constexpr std::uint32_t TonerLow = 0x20000;
constexpr std::uint32_t NoToner = 0x40000;
constexpr std::uint32_t DoorOpen = 0x400000;
} // namespace

const std::vector<ReasonFlag> &reasonTable()
{
    // Flags the standard table names on level 6 only are set there only, so that the
    // level-2 table of the "Custom" kind does not read them as its own bits.
    static const std::vector<ReasonFlag> table = {
        {"media-empty", PaperOut, BothWords},
        {"media-jam", PaperJam, BothWords},
        {"door-open", DoorOpen, BothWords},
        {"cover-open", DoorOpen, BothWords},
        {"toner-empty", NoToner, BothWords},
        {"marker-supply-empty", NoToner, BothWords},
        {"toner-low", TonerLow, Level6},
        {"marker-supply-low", TonerLow, Level6},
        {"offline", Offline, BothWords},
        {"output-area-full", OutputBinFull, BothWords},
    };
    return table;
}

std::string reasonKeyword(const std::string &reason)
{
    for (const char *suffix : {"-error", "-warning", "-report"}) {
        const std::string s(suffix);
        if (reason.size() > s.size() && reason.compare(reason.size() - s.size(), s.size(), s) == 0)
            return reason.substr(0, reason.size() - s.size());
    }
    return reason;
}

SpoolerReading toReading(int printerState, const std::vector<std::string> &reasons, int queuedJobs)
{
    SpoolerReading reading;
    reading.jobs = queuedJobs;
    if (printerState == Stopped)
        reading.level6Status |= Paused;
    else if (printerState == Processing)
        reading.level6Status |= Printing;

    for (const std::string &reason : reasons) {
        const std::string keyword = reasonKeyword(reason);
        for (const ReasonFlag &row : reasonTable()) {
            if (keyword != row.keyword)
                continue;
            if (row.words & Level2)
                reading.level2Status |= row.flag;
            if (row.words & Level6)
                reading.level6Status |= row.flag;
        }
    }
    return reading;
}

} // namespace CupsStateMap
