// The printers' polling intervals in one place, so tests can shorten them.
#pragma once

struct PrinterTimings
{
    int updateIntervalMs = 500;        // state polling period when nothing else is configured
    int minimumStartIntervalMs = 200;  // smallest "updateInterval" accepted when a printer starts
    int minimumSetIntervalMs = 100;    // smallest "updateInterval" accepted by "setprintersettings"
    int failureReminderMs = 600000;    // a failure repeating on every poll is logged again after this
    // A spooler slower than this to refuse a queue is not asked for its queue list as well: it may
    // hang, and the printer thread would wait on it twice.
    int queueListMaxOpenMs = 1000;

    static PrinterTimings &current()
    {
        static PrinterTimings timings;
        return timings;
    }
};
