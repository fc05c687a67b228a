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
    : QObject(parent), m_printerType(Kavrin), m_printerName(printerName)
{
}

PrinterState_Kavrin::~PrinterState_Kavrin()
{
    stop();
}

bool PrinterState_Kavrin::start()
{
    if (m_started) {
        qWarning() << "error : printer check state already started";
        return false;
    }
    if (m_printerName.isEmpty()) {
        qWarning() << "error : printer name is empty";
        return false;
    }
    // Retried on every poll while the printer cannot be connected: the lines come once, not per poll.
    if (!m_failures.failing())
        qDebug() << "open printer : " << m_printerName;
    if (ConnectPrinterW(wide(m_printerName)) == 0) {
        m_failures.warning(QStringLiteral("error : open printer failed"));
        return false;
    }
    m_started = true;
    return true;
}

void PrinterState_Kavrin::stop()
{
    if (!m_started)
        return;
    DisconnectPrinter();
    BidiCloseMonPrinter();
    m_started = false;
    m_unreachable = false;
}

bool PrinterState_Kavrin::isStarted()
{
    return m_started;
}

int PrinterState_Kavrin::jobsCount()
{
    return m_jobsCount;
}

bool PrinterState_Kavrin::setPrinterName(QString name)
{
    if (name == m_printerName)
        return true;
    if (!m_started) {
        m_printerName = name;
        return true;
    }
    stop();
    m_printerName = name;
    return start();
}

int PrinterState_Kavrin::printerType()
{
    return m_printerType;
}

void PrinterState_Kavrin::setPrinterType(int type)
{
    m_printerType = type;
}

QStringList PrinterState_Kavrin::statusList()
{
    if (m_unreachable)
        return {QStringLiteral("PRINTER_STATUS_OFFLINE")};
    return statusNames(m_statusWord);
}

bool PrinterState_Kavrin::updateState()
{
    if (!m_started)
        return false;
    if (BidiOpenMonPrinterW(wide(m_printerName)) == 0) {
        m_failures.debug(QStringLiteral("BidiOpenMonPrinterW failed"));
        // A printer whose status cannot be read is reported unusable, once, until a read works.
        const bool changed = !m_unreachable;
        m_unreachable = true;
        return changed;
    }
    m_statusWord = quint32(BidiGetStatus());
    BidiCloseMonPrinter();
    m_unreachable = false;
    if (m_failures.clear())
        qInfo() << "printer state read again:" << m_printerName;
    // Every successful read counts as a change; the server link sends only what differs.
    return true;
}

QString PrinterState_Kavrin::printerName()
{
    return m_printerName;
}

QStringList PrinterState_Kavrin::statusNames(quint32 statusWord)
{
    QStringList names;
    if (statusWord & 0x1)
        names << QStringLiteral("PRINTER_STATUS_OFFLINE");
    if (statusWord & 0x8)
        names << QStringLiteral("PRINTER_STATUS_DOOR_OPEN");
    if (statusWord & 0x10)
        names << QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN");
    // Battery and error bits share one slot; the first set one names it.
    if (statusWord & 0x200)
        names << QStringLiteral("PRINTER_STATUS_BATTERY_LOW");
    else if (statusWord & (0x40 | 0x20 | 0x80))
        names << QStringLiteral("PRINTER_STATUS_ERROR");
    // Paper low is reported in preference to paper out.
    if (statusWord & 0x4)
        names << QStringLiteral("PRINTER_STATUS_LOW_PAPER");
    else if (statusWord & 0x2)
        names << QStringLiteral("PRINTER_STATUS_PAPER_OUT");
    return names;
}
