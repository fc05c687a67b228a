// What the status module needs from the print spooler: that it can list its printers, and a queue
// prepared for two-way communication.
#ifndef KVR_SPOOLER_H
#define KVR_SPOOLER_H

#include <cstdint>
#include <string>

namespace kvr {

// Retries of opening the block while it is missing, by the kind of port the queue uses.
constexpr uint32_t kRetriesSerialPort = 35;
constexpr uint32_t kRetriesOtherPort = 20;

// True when the spooler lists its local printers (an empty list included).
bool enumerateLocalPrinters();   // 8-bit interface
bool enumerateLocalPrintersW();  // UTF-16 interface

// Prepares the queue once for two-way communication. Returns the retry count that fits the
// queue's port, or 0 when the queue could not be read.
uint32_t prepareQueue(const std::string &printerName);

// True when the spooler knows a queue of this name.
bool queueExists(const std::string &printerName);

} // namespace kvr

#endif
