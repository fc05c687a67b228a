// The spooler seen through CUPS. CUPS has no switch for two-way communication, so preparing a
// queue only reads its device URI to choose the retry count.
#include "spooler.h"

#include <cups/cups.h>

#include <cstring>

namespace kvr {

namespace {

bool succeeded(ipp_t *response)
{
    return response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Get-Printer-Attributes for one queue; null when the spooler or the queue cannot be reached.
ipp_t *queueAttributes(const std::string &printerName, const char *attribute)
{
    if (printerName.empty())
        return nullptr;
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", printerName.c_str()) != HTTP_URI_STATUS_OK)
        return nullptr;
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!succeeded(response)) {
        ippDelete(response);
        return nullptr;
    }
    return response;
}

} // namespace

bool enumerateLocalPrinters()
{
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // CUPS answers "not found" when it has no printers: the listing itself worked.
    const bool listed = succeeded(response)
        || (response && ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND);
    ippDelete(response);
    return listed;
}

bool enumerateLocalPrintersW()
{
    return enumerateLocalPrinters();
}

uint32_t prepareQueue(const std::string &printerName)
{
    ipp_t *response = queueAttributes(printerName, "device-uri");
    if (!response)
        return 0;
    const char *uri = ippGetString(ippFindAttribute(response, "device-uri", IPP_TAG_URI), 0, nullptr);
    // Serial ports are slower to bring the driver's block up.
    const uint32_t retries = uri && std::strstr(uri, "COM") ? kRetriesSerialPort : kRetriesOtherPort;
    ippDelete(response);
    return retries;
}

bool queueExists(const std::string &printerName)
{
    ipp_t *response = queueAttributes(printerName, "printer-name");
    ippDelete(response);
    return response != nullptr;
}

} // namespace kvr
