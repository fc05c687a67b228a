// PrinterVexo: rendering, raster writes and status polling of the serial receipt printers.
#include "printervexo.h"

#include "printerstatusnames.h"
#include "ticketlayout.h"
#include "vexoraster.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

namespace {

const QString kOffline = PrinterStatusNames::offlineStatus();
// Status bytes allowed to wait for the polls, about half a minute of them at the default interval.
constexpr qint64 kMaxStatusBacklog = 64;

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
}

PrinterVexo::~PrinterVexo()
{
    if (m_printerStarted)
        m_statusTimer->stop();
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
        const QStringList previous = m_currentStatus;
        m_currentStatus = QStringList{kOffline};
        setStatus(previous);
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
    m_serialPort->setStopBits(m_printerType == Vexo58 ? QSerialPort::TwoStop : QSerialPort::OneStop);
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
    if (!m_serialPort->isOpen()) {
        qWarning() << "vexo port" << m_serialPort->portName() << "is closed: nothing written";
        return;
    }
    const QImage lsb = VexoRaster::toPortFormat(image);

    if (m_printerType == Vexo58) {
        qDebug() << "buffer size = " << lsb.sizeInBytes();
        const QVector<QByteArray> packets = VexoRaster::packets58(lsb);
        if (m_useBuffer) {
            const int wait = VexoTimings::current().packetWriteWaitMs;
            int badParcels = 0;
            int sent = 0;
            for (const QByteArray &packet : packets) {
                // A lost device closes the port from inside the wait; the rest cannot be sent.
                if (!m_serialPort->isOpen())
                    break;
                m_serialPort->write(packet);
                if (!m_serialPort->waitForBytesWritten(wait))
                    ++badParcels;
                ++sent;
            }
            if (badParcels != 0)
                qWarning() << "bad parcels: " << badParcels;
            if (sent < packets.size())
                qWarning() << "vexo port closed while printing:" << packets.size() - sent << "packets not sent";
        } else {
            QByteArray all;
            all.reserve(packets.size() * VexoRaster::kPacketSize);
            for (const QByteArray &packet : packets)
                all.append(packet);
            qDebug() << "Bytes write to port:  " << m_serialPort->write(all);
        }
    } else if (m_printerType == Vexo80) {
        const QByteArray block = VexoRaster::block80(lsb);
        qDebug() << "Data size = " << block.size();
        qDebug() << "Bytes write to port:  " << m_serialPort->write(block);
    }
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

    const QStringList previous = m_currentStatus;
    m_currentStatus = statusForByte(data, previous);
    setStatus(previous);
}

void PrinterVexo::setStatus(const QStringList &previous)
{
    const QSet<QString> before(previous.cbegin(), previous.cend());
    const QSet<QString> now(m_currentStatus.cbegin(), m_currentStatus.cend());
    if (before == now)
        return;
    qDebug() << "status changed: " << m_currentStatus;
    emit objectChanged(QStringLiteral("onStatusChanged"), QVariant(m_currentStatus));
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
    const QStringList previous = m_currentStatus;
    m_currentStatus = QStringList{kOffline};
    setStatus(previous);
}
