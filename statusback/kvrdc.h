/* KvrDC: connection to the printer maker's POS printers installed as spooler queues. */
#ifndef KVRDC_H
#define KVRDC_H

#include "kvrtypes.h"

#if defined(_WIN32)
#  if defined(KVRDC_BUILD)
#    define KVRDC_EXPORT __declspec(dllexport)
#  else
#    define KVRDC_EXPORT __declspec(dllimport)
#  endif
#else
#  define KVRDC_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the spooler knows the queue and it is now the connected printer; 0 otherwise. */
KVRDC_EXPORT int32_t ConnectPrinterW(const KvrWChar *printerName);
/* Forgets the connected printer. Always 1. */
KVRDC_EXPORT int32_t DisconnectPrinter(void);

#ifdef __cplusplus
}
#endif

#endif
