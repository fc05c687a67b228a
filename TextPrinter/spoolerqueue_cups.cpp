// CUPS reader: printer-state, printer-state-reasons and queued-job-count of one queue,
// read with an IPP Get-Printer-Attributes request on the server CUPS_SERVER names, and the
// list of destinations.
#include "spoolerqueue.h"

#include "cupsstatemap.h"

#include <cups/cups.h>

namespace {

// Reads one queue's state from a CUPS server over IPP and lists the destinations CUPS knows.
// open() connects and proves the queue exists with a first read(); later reads reuse that
// connection and printer URI until close(). listSpoolerQueues() shares none of this state and uses
// the default CUPS connection.
class CupsSpoolerQueue : public SpoolerQueue
{
public:
    ~CupsSpoolerQueue() override { close(); }

    bool open(const std::string &name) override
    {
        close();
        if (name.empty())
            return false;
        // A connection of its own: the monitor runs on the printer thread.
        m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
        if (!m_http)
            return false;
        // The coding flag percent-encodes the name, so a queue "Bar 1" ends in
        // "/printers/Bar%201". "localhost" only fills the URI; the request travels over m_http.
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", name.c_str());
        m_uri = uri;
        SpoolerReading probe;
        if (!read(probe)) {  // an unknown queue is answered with client-error-not-found
            close();
            return false;
        }
        return true;
    }

    bool read(SpoolerReading &reading) override
    {
        if (!m_http)
            return false;
        ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_uri.c_str());
        static const char *const attributes[] = {"printer-state", "printer-state-reasons", "queued-job-count"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                      attributes);
        // cupsDoRequest() frees the request whatever the outcome, so only the response is released
        // here.
        ipp_t *response = cupsDoRequest(m_http, request, "/");
        // Status codes up to this one are IPP successes. On failure the caller's reading stays
        // untouched and the connection stays open.
        if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
            ippDelete(response);
            return false;
        }

        // An attribute absent from the answer keeps its default: idle, no reasons, no jobs.
        int state = CupsStateMap::Idle;
        if (ipp_attribute_t *attr = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
            state = ippGetInteger(attr, 0);
        std::vector<std::string> reasons;
        if (ipp_attribute_t *attr = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
            for (int i = 0; i < ippGetCount(attr); ++i)
                if (const char *reason = ippGetString(attr, i, nullptr))
                    reasons.emplace_back(reason);
        }
        int jobs = 0;
        if (ipp_attribute_t *attr = ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER))
            jobs = ippGetInteger(attr, 0);
        // The reason strings belong to the response, so they were copied into reasons before it is
        // freed.
        ippDelete(response);

        reading = CupsStateMap::toReading(state, reasons, jobs);
        return true;
    }

    void close() override
    {
        if (m_http)
            httpClose(m_http);
        // Resetting the handle lets close() run repeatedly: open(), a failed probe and the
        // destructor all call it.
        m_http = nullptr;
        m_uri.clear();
    }

private:
    http_t *m_http = nullptr;
    std::string m_uri;
};

} // namespace

std::unique_ptr<SpoolerQueue> createSpoolerQueue()
{
    return std::unique_ptr<SpoolerQueue>(new CupsSpoolerQueue());
}

SpoolerQueueNames listSpoolerQueues()
{
    SpoolerQueueNames queues;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count; ++i) {
        std::string name = dests[i].name;
        // An instance is printed to as "queue/instance", as the toolkit names it.
        if (dests[i].instance)
            name += std::string("/") + dests[i].instance;
        // The first destination marked default wins, with its instance included, such as
        // "bar/draft".
        if (dests[i].is_default && queues.defaultName.empty())
            queues.defaultName = name;
        queues.names.push_back(std::move(name));
    }
    cupsFreeDests(count, dests);
    return queues;
}
