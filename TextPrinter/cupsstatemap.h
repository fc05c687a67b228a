// CUPS printer state to the Windows spooler's status words, so the spooler status tables
// decode a CUPS queue unchanged. Pure functions over the IPP attribute values.
#pragma once

#include "spoolerqueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CupsStateMap {

enum Word : unsigned { Level2 = 1, Level6 = 2, BothWords = Level2 | Level6 };

struct ReasonFlag
{
    const char *keyword;  // printer-state-reasons keyword without its -error/-warning/-report suffix
    std::uint32_t flag;
    unsigned words;
};

// IPP printer-state values.
enum PrinterState { Idle = 3, Processing = 4, Stopped = 5 };

const std::vector<ReasonFlag> &reasonTable();

// The keyword with a trailing "-error", "-warning" or "-report" removed.
std::string reasonKeyword(const std::string &reason);

SpoolerReading toReading(int printerState, const std::vector<std::string> &reasons, int queuedJobs);

} // namespace CupsStateMap
