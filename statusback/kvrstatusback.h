/* KvrStatusBack: reads the status block that the printer driver publishes per queue in
 * named shared memory and reduces it to a status word of bit flags. One printer per process. */
#ifndef KVRSTATUSBACK_H
#define KVRSTATUSBACK_H

#include "kvrtypes.h"

#if defined(_WIN32)
#  if defined(KVRSTATUSBACK_BUILD)
#    define KVRSTATUSBACK_EXPORT __declspec(dllexport)
#  else
#    define KVRSTATUSBACK_EXPORT __declspec(dllimport)
#  endif
#else
#  define KVRSTATUSBACK_EXPORT __attribute__((visibility("default")))
#endif

/* Status word bits. */
#define BIDI_STATUS_OFFLINE        0x001u
#define BIDI_STATUS_PAPER_OUT      0x002u
#define BIDI_STATUS_PAPER_LOW      0x004u
#define BIDI_STATUS_DOOR_OPEN      0x008u
#define BIDI_STATUS_DRAWER_OPEN    0x010u
#define BIDI_STATUS_ERROR_MASK     0x0E0u
#define BIDI_STATUS_EXTRA          0x100u
#define BIDI_STATUS_BATTERY_LOW    0x200u
/* Reading the block failed; never combined with another bit. */
#define BIDI_STATUS_READ_FAILED    0x400u

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the module's polling thread with each new status word (never BIDI_STATUS_READ_FAILED).
 * Cancelling and closing wait for a callback in progress, so a callback must not wait for a thread
 * that cancels or closes; it may itself call every function of the module. */
typedef void (*BidiStatusCallback)(uint32_t status);
/* Called on the polling thread for every non-empty data area (1 to 3) on every cycle.
 * The buffer belongs to the module and is valid only during the call. */
typedef void (*BidiDataCallback)(const uint8_t *data, uint32_t length, uint32_t area);

/* 1: printer open for monitoring; 0: the spooler could not list its printers (or the name is unusable). */
KVRSTATUSBACK_EXPORT int32_t BidiOpenMonPrinter(const char *printerName);
KVRSTATUSBACK_EXPORT int32_t BidiOpenMonPrinterW(const KvrWChar *printerName);
/* Always 1. The printer name is kept. */
KVRSTATUSBACK_EXPORT int32_t BidiCloseMonPrinter(void);
/* The status word, or BIDI_STATUS_READ_FAILED (1024). */
KVRSTATUSBACK_EXPORT int32_t BidiGetStatus(void);
/* 1: callbacks stored and polling started; 0: no printer open. */
KVRSTATUSBACK_EXPORT int32_t BidiSetCallBackFunction(BidiStatusCallback statusCallback,
                                                     BidiDataCallback dataCallback);
KVRSTATUSBACK_EXPORT int32_t BidiSetStatusBackFunction(BidiStatusCallback statusCallback);
/* Both always 1: clear the callbacks and stop the polling; the printer stays open. */
KVRSTATUSBACK_EXPORT int32_t BidiCancelStatusBack(void);
KVRSTATUSBACK_EXPORT int32_t BidiCancelCallBackFunction(void);

#ifdef __cplusplus
}
#endif

#endif
