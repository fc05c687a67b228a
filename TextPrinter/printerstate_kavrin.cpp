// The status-module monitor of printers of the Kavrin kind.
#include "printerstate_kavrin.h"

#include "kvrdc.h"
#include "kvrstatusback.h"
#include "printertype.h"

#include <QDebug>

namespace {

const KvrWChar *wide(const QString &text)
{
    static_assert(sizeof(KvrWChar) == sizeof(ushort), "the status module takes UTF-16");
    return reinterpret_cast<const KvrWChar *>(text.utf16());
}

} // namespace

PrinterState_Kavrin::PrinterState_Kavrin(const QString &printerName, QObject *parent)
    : QObject(parent), m_core(Kavrin, printerName)
{
}

PrinterState_Kavrin::~PrinterState_Kavrin()
{
    stop();
}

bool PrinterState_Kavrin::start()
{
    return m_core.start([this] { return ConnectPrinterW(wide(m_core.name)) != 0; });
}

void PrinterState_Kavrin::stop()
{
    if (!m_core.started)
        return;
    DisconnectPrinter();
    BidiCloseMonPrinter();
    m_core.started = false;
    m_unreachable = false;
}

bool PrinterState_Kavrin::isStarted()
{
    return m_core.started;
}

int PrinterState_Kavrin::jobsCount()
{
    return m_jobsCount;
}

bool PrinterState_Kavrin::setPrinterName(QString name)
{
    return m_core.rename(name, [this] { stop(); }, [this] { return start(); });
}

PrinterType PrinterState_Kavrin::printerType()
{
    return m_core.type;
}

void PrinterState_Kavrin::setPrinterType(PrinterType type)
{
    m_core.type = type;
}

QStringList PrinterState_Kavrin::statusList()
{
    if (m_unreachable)
        return {QStringLiteral("PRINTER_STATUS_OFFLINE")};
    return statusNames(m_statusWord);
}

bool PrinterState_Kavrin::updateState()
{
    if (!m_core.started)
        return false;
    if (BidiOpenMonPrinterW(wide(m_core.name)) == 0) {
        m_core.failures.debug(QStringLiteral("BidiOpenMonPrinterW failed"));
        // A printer whose status cannot be read is reported unusable, once, until a read works.
        const bool changed = !m_unreachable;
        m_unreachable = true;
        return changed;
    }
    m_statusWord = quint32(BidiGetStatus());
    BidiCloseMonPrinter();
    m_unreachable = false;
    if (m_core.failures.clear())
        qInfo() << "printer state read again:" << m_core.name;
    // Every successful read counts as a change; the server link sends only what differs.
    return true;
}

QString PrinterState_Kavrin::printerName()
{
    return m_core.name;
}

QStringList PrinterState_Kavrin::statusNames(quint32 statusWord)
{
    QStringList names;
    if (statusWord & BIDI_STATUS_OFFLINE)
        names << QStringLiteral("PRINTER_STATUS_OFFLINE");
    if (statusWord & BIDI_STATUS_DOOR_OPEN)
        names << QStringLiteral("PRINTER_STATUS_DOOR_OPEN");
    if (statusWord & BIDI_STATUS_DRAWER_OPEN)
        names << QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN");
    // Battery and error bits share one slot; the first set one names it.
    if (statusWord & BIDI_STATUS_BATTERY_LOW)
        names << QStringLiteral("PRINTER_STATUS_BATTERY_LOW");
    else if (statusWord & BIDI_STATUS_ERROR_MASK)
        names << QStringLiteral("PRINTER_STATUS_ERROR");
    // Paper low is reported in preference to paper out.
    if (statusWord & BIDI_STATUS_PAPER_LOW)
        names << QStringLiteral("PRINTER_STATUS_LOW_PAPER");
    else if (statusWord & BIDI_STATUS_PAPER_OUT)
        names << QStringLiteral("PRINTER_STATUS_PAPER_OUT");
    return names;
}
