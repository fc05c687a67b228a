// PrinterVexo: rendering, raster writes and status polling of the serial receipt printers.
#include "printervexo.h"

#include "printerkinds.h"
#include "printerstatusnames.h"
#include "printervocabulary.h"
#include "ticketlayout.h"
#include "vexoraster.h"

#include <QDebug>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {

const QString kOffline = PrinterStatusNames::offlineStatus();
// Status bytes allowed to wait for the polls, about half a minute of them at the default interval.
constexpr qint64 kMaxStatusBacklog = 64;
// The longest a write waits without looking whether the printer thread is asked to stop.
constexpr int kStopCheckMs = 50;
// Bytes handed to the port ahead of what it has taken in one-write mode: a given-up ticket
// leaves no more than this (rounded up to a row) to print once the printer takes data again.
constexpr qint64 kWriteAheadBytes = 4096;

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

PrinterVexo::PrinterVexo(PrinterType type, const QVariantMap &settings, QObject *parent)
    : PrinterWrapperInterface(parent)
{
    m_printerType = type;
    m_settings = settings;

    // Children, so both move to the printer thread with this object.
    m_statusTimer = new QTimer(this);
    m_statusTimer->setInterval(VexoTimings::current().statusPollMs);
    connect(m_statusTimer, &QTimer::timeout, this, &PrinterVexo::updateState);

    m_serialPort = new QSerialPort(this);
    connect(m_serialPort, &QSerialPort::errorOccurred, this, &PrinterVexo::onPortError);
    // Emitted inside the write waits as well as by the event loop: the one sign of progress.
    connect(m_serialPort, &QSerialPort::bytesWritten, this, &PrinterVexo::onBytesWritten);
}

PrinterVexo::~PrinterVexo()
{
    if (m_printerStarted)
        m_statusTimer->stop();
    // Closing a serial device waits for its output to drain (up to 30 s in Linux drivers): what
    // a printer that takes no data still holds is dropped first, so the agent's end is not held.
    if (m_serialPort->isOpen() && (m_unusable || m_serialPort->bytesToWrite() > 0))
        m_serialPort->clear(QSerialPort::Output);
}

void PrinterVexo::setPrinterType(PrinterType type)
{
    m_printerType = type;
}

void PrinterVexo::setPrinterName(QString name)
{
    Q_UNUSED(name)
}

bool PrinterVexo::start()
{
    if (m_printerStarted) {
        qWarning() << "error : printer already started";
        return true;
    }
    m_useBuffer = m_settings.value(QStringLiteral("UseBuffer"), true).toBool();
    m_serialPort->setPortName(m_settings.value(QStringLiteral("portName"), QStringLiteral("com4")).toString());
    // A port that is not there yet (a USB-serial printer plugged in later) is handled like a lost
    // one: reported offline, and opened by the status polls as soon as it appears.
    const bool opened = openPort();
    m_statusTimer->start();
    m_printerStarted = true;
    if (!opened) {
        qDebug() << "Printer is not ready";
        m_lineStatus = QStringList{kOffline};
        report();
        return true;
    }
    qDebug() << "Printer is ready";
    return true;
}

bool PrinterVexo::openPort()
{
    if (!m_serialPort->open(QIODevice::ReadWrite)) {
        m_portFailures.warning(QStringLiteral("vexo port %1 cannot be opened: %2")
                                   .arg(m_serialPort->portName(), m_serialPort->errorString()));
        return false;
    }
    m_portFailures.clear();
    m_serialPort->setBaudRate(1500000, QSerialPort::AllDirections);
    m_serialPort->setDataBits(QSerialPort::Data8);
    m_serialPort->setParity(QSerialPort::NoParity);
    m_serialPort->setStopBits(PrinterKinds::of(m_printerType).head.twoStopBits ? QSerialPort::TwoStop
                                                                               : QSerialPort::OneStop);
    m_serialPort->setFlowControl(QSerialPort::HardwareControl);
    return true;
}

void PrinterVexo::stop()
{
    // The port stays open: printing still works after stop().
    if (m_printerStarted)
        m_statusTimer->stop();
}

QVariantMap PrinterVexo::getPrinterSettings()
{
    return m_settings;
}

void PrinterVexo::setPrinterSettings(QVariantMap settings)
{
    m_settings = settings;
}

void PrinterVexo::printPlainText(QString text)
{
    Q_UNUSED(text)
    if (m_printerStarted)
        qDebug() << "\u0421ommand does not supported";
    else
        qWarning() << "error print plain text : printer not started";
}

void PrinterVexo::printPlainTextFile(QString fileName)
{
    Q_UNUSED(fileName)
    if (m_printerStarted)
        qDebug() << "\u0421ommand does not supported";
    else
        qWarning() << "error print plain text file : printer not started";
}

void PrinterVexo::printTemplate(QVariant templateData)
{
    printTemplateAsHtml(templateData);
}

void PrinterVexo::printFormattedHtmlText(QString htmlText, QString styleSheet)
{
    if (!m_printerStarted) {
        qWarning() << "error print formatted html text : printer not started";
        return;
    }
    qDebug() << "print formatted html text : text = " << TicketLayout::logExcerpt(htmlText)
             << "  styleSheet = " << TicketLayout::logExcerpt(styleSheet);
    printBitmap(renderTicket(m_printerType, m_settings, htmlText, styleSheet));
}

QImage PrinterVexo::renderTicket(PrinterType type, const QVariantMap &settings, const QString &htmlText,
                                 const QString &styleSheet)
{
    // White rows from the settings: bounded, so a wrong number cannot ask for metres of paper.
    const auto margin = [&](const QString &key) {
        return int(TicketLayout::boundedSetting(settings, key, 0, TicketLayout::kMaxMarginDots));
    };
    return VexoRaster::ticketImage(type, htmlText, styleSheet, margin(QStringLiteral("topMargin")),
                                   margin(QStringLiteral("bottomMargin")));
}

void PrinterVexo::printBitmap(QImage image)
{
    qDebug() << "vexo print image size: " << image.size();
    m_lastJob.target = PrintJobResult::Target::Port;
    m_lastJob.name = m_serialPort->portName();
    if (!m_serialPort->isOpen()) {
        qWarning() << "vexo port" << m_serialPort->portName() << "is closed: nothing written";
        m_lastJob.failure = PrintJobResult::Failure::PortClosed;
        return;
    }
    const SerialHead &head = PrinterKinds::of(m_printerType).head;
    if (head.layout == RasterLayout::None) {
        m_lastJob.failure = PrintJobResult::Failure::Refused;
        return;
    }
    if (stopRequested()) {
        qWarning() << "vexo port" << m_serialPort->portName() << "printing stopped: ticket of" << image.height()
                   << "rows not sent";
        m_lastJob.failure = PrintJobResult::Failure::Stopped;
        return;
    }
    const QImage lsb = VexoRaster::toPortFormat(image);
    // Every ticket gets the full give-up time, a printer reported unusable included: it is
    // tried again with each ticket.
    m_lastProgress.start();

    QByteArray bytes;
    if (head.layout == RasterLayout::RowPackets) {
        qDebug() << "buffer size = " << lsb.sizeInBytes();
        const QVector<QByteArray> packets = VexoRaster::rowPackets(lsb, head);
        if (m_useBuffer) {
            int badParcels = 0;
            int sent = 0;
            const WriteEnd end = writePackets(packets, &sent, &badParcels);
            if (badParcels != 0)
                qWarning() << "bad parcels: " << badParcels;
            m_lastJob.size = qint64(packets.size()) * head.packetBytes;
            m_lastJob.bytes = qint64(sent) * head.packetBytes;
            endOfWrite(end, packets.size() - sent, packets.size());
            return;
        }
        bytes.reserve(packets.size() * head.packetBytes);
        for (const QByteArray &packet : packets)
            bytes.append(packet);
    } else {
        bytes = VexoRaster::turnedBlock(lsb);
        qDebug() << "Data size = " << bytes.size();
    }
    qint64 accepted = 0;
    const WriteEnd end = writeBlock(bytes, head.packetBytes, &accepted);
    qDebug() << "Bytes write to port:  " << accepted;
    m_lastJob.size = bytes.size();
    m_lastJob.bytes = accepted;
    const qint64 rows = bytes.size() / head.packetBytes;
    endOfWrite(end, rows - accepted / head.packetBytes, rows);
}

PrinterVexo::WriteEnd PrinterVexo::writePackets(const QVector<QByteArray> &packets, int *sent, int *badParcels)
{
    const int wait = VexoTimings::current().packetWriteWaitMs;
    for (const QByteArray &packet : packets) {
        const WriteEnd end = interruption();
        if (end != WriteEnd::Done)
            return end;
        m_serialPort->write(packet);
        ++*sent;
        if (!waitWritten(wait))
            ++*badParcels;
    }
    return interruption() == WriteEnd::Stopped ? WriteEnd::Stopped : WriteEnd::Done;
}

PrinterVexo::WriteEnd PrinterVexo::writeBlock(const QByteArray &bytes, int rowBytes, qint64 *accepted)
{
    // Whole rows only: what is handed to the port is never taken back, so a ticket cut here
    // leaves the printer at the start of a row for the next one.
    const qint64 chunk = qMax<qint64>(rowBytes, kWriteAheadBytes / rowBytes * rowBytes);
    qint64 offset = 0;
    for (;;) {
        while (offset < bytes.size() && m_serialPort->bytesToWrite() < kWriteAheadBytes) {
            const qint64 n = m_serialPort->write(bytes.constData() + offset, qMin<qint64>(chunk, bytes.size() - offset));
            if (n <= 0)
                return WriteEnd::PortClosed;
            *accepted += n;
            offset += n;
        }
        if (offset == bytes.size() && m_serialPort->bytesToWrite() == 0)
            return WriteEnd::Done;
        const WriteEnd end = interruption();
        if (end != WriteEnd::Done)
            return end;
        waitWritten(VexoTimings::current().packetWriteWaitMs);
    }
}

bool PrinterVexo::waitWritten(int ms)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (interruption() != WriteEnd::Done)
            return false;
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return false;
        if (m_serialPort->waitForBytesWritten(int(qMin<qint64>(left, kStopCheckMs))))
            return true;
    }
}

PrinterVexo::WriteEnd PrinterVexo::interruption() const
{
    if (stopRequested())
        return WriteEnd::Stopped;
    // A lost device closes the port from inside the wait; the rest cannot be sent.
    if (!m_serialPort->isOpen())
        return WriteEnd::PortClosed;
    if (m_lastProgress.hasExpired(VexoTimings::current().stallGiveUpMs))
        return WriteEnd::Stalled;
    return WriteEnd::Done;
}

void PrinterVexo::endOfWrite(WriteEnd end, qint64 rowsLeft, qint64 rows)
{
    m_lastJob.failure = end == WriteEnd::Stalled   ? PrintJobResult::Failure::Stalled
        : end == WriteEnd::Stopped                 ? PrintJobResult::Failure::Stopped
        : end == WriteEnd::PortClosed              ? PrintJobResult::Failure::PortClosed
                                                   : PrintJobResult::Failure::None;
    switch (end) {
    case WriteEnd::Done:
        break;
    case WriteEnd::PortClosed:
        qWarning() << "vexo port closed while printing:" << rowsLeft << "packets not sent";
        break;
    case WriteEnd::Stopped:
        qWarning() << "vexo port" << m_serialPort->portName() << "printing stopped:" << rowsLeft << "of" << rows
                   << "rows not sent";
        break;
    case WriteEnd::Stalled:
        // The printer holds the line (buffer full, paper out): the ticket is dropped so the
        // thread gets on with its polls and the next ticket, and the printer counts as offline
        // until it takes bytes again.
        qWarning() << "vexo port" << m_serialPort->portName() << "takes no data: ticket given up after"
                   << VexoTimings::current().stallGiveUpMs << "ms without progress," << rowsLeft << "of" << rows
                   << "rows not sent";
        m_unusable = true;
        report();
        break;
    }
}

void PrinterVexo::onBytesWritten()
{
    m_lastProgress.start();
    if (!m_unusable)
        return;
    m_unusable = false;
    qWarning() << "vexo port" << m_serialPort->portName() << "takes data again";
    report();
}

int PrinterVexo::getPrinterJobsCount()
{
    return 0;
}

QStringList PrinterVexo::getCurrentStatus()
{
    return m_currentStatus;
}

QStringList PrinterVexo::statusForByte(const QByteArray &data, const QStringList &previous)
{
    if (data.isEmpty())
        return {kOffline};
    switch (uchar(data.at(0))) {
    case 0x02:
    case 0xAA:
        return {PrinterStatusNames::readyStatus()};
    case 0x03:
    case 0x07:
        return {QStringLiteral("PRINTER_STATUS_DOOR_OPEN")};
    case 0x04:
        return {QStringLiteral("PRINTER_STATUS_LOW_PAPER")};
    case 0x05:
        return {QStringLiteral("PRINTER_STATUS_NO_PAPER")};
    case 0x06:
        return previous;
    default:
        return {kOffline};
    }
}

void PrinterVexo::updateState()
{
    if (!m_serialPort->isOpen()) {
        // The device went away earlier: try it again on every poll until it is back.
        if (!openPort())
            return;
        qDebug() << "vexo port" << m_serialPort->portName() << "open again";
    }

    // One byte a poll. A printer that sends status bytes faster than that would build a backlog,
    // and a lag behind its real state, without end; past a short backlog only the newest counts.
    const QByteArray data = m_serialPort->bytesAvailable() > kMaxStatusBacklog ? m_serialPort->readAll().right(1)
                                                                               : m_serialPort->read(1);
    qDebug() << "data " << data.toHex();

    m_lineStatus = statusForByte(data, m_lineStatus);
    report();
}

void PrinterVexo::report()
{
    const QStringList previous = m_currentStatus;
    m_currentStatus = m_unusable ? QStringList{kOffline} : m_lineStatus;
    setStatus(previous);
}

void PrinterVexo::setStatus(const QStringList &previous)
{
    const QSet<QString> before(previous.cbegin(), previous.cend());
    const QSet<QString> now(m_currentStatus.cbegin(), m_currentStatus.cend());
    if (before == now)
        return;
    qDebug() << "status changed: " << m_currentStatus;
    emit objectChanged(PrinterNotice::statusChanged(), QVariant(m_currentStatus));
}

void PrinterVexo::onPortError(QSerialPort::SerialPortError error)
{
    // A vanished device (an unplugged USB-serial printer, a closed pty master) reports read or
    // resource errors in a tight loop until the port is closed. Closing costs little: a device
    // that is still there is opened again by the next poll.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !m_serialPort->isOpen())
        return;
    qWarning() << "vexo port" << m_serialPort->portName() << "lost:" << m_serialPort->errorString()
               << "- closed, reopened by the status polls";
    m_serialPort->close();
    // A device that comes back is a fresh one: its state is read anew.
    m_unusable = false;
    m_lineStatus = QStringList{kOffline};
    report();
}
