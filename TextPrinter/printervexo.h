// The serial receipt printers (58 mm and 80 mm): tickets are rendered here and sent to the
// port as raster lines; the printer's state comes back as single status bytes on the same port.
#pragma once

#include "printerwrapperinterface.h"
#include "repeatedfailurelog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QSerialPort>

class QTimer;

// The serial printers' waits in one place, so tests can shorten them. Read when a printer is
// constructed (poll) and at each print (write waits, give-up time).
struct VexoTimings
{
    int statusPollMs = 500;     // one status byte is taken per poll
    int packetWriteWaitMs = 250;  // longest wait for one 58 mm packet in buffered mode
    int stallGiveUpMs = 4000;   // a ticket the port takes no byte of for this long is given up

    static VexoTimings &current()
    {
        static VexoTimings timings;
        return timings;
    }
};

class PrinterVexo : public PrinterWrapperInterface
{
    Q_OBJECT

public:
    PrinterVexo(PrinterType type, const QVariantMap &settings, QObject *parent = nullptr);
    ~PrinterVexo() override;

    void setPrinterType(PrinterType type) override;
    void setPrinterName(QString name) override;

    // Writes the image's dots to the port in the layout of this printer's kind.
    void printBitmap(QImage image);

    // The image a ticket is printed as on this kind with these settings (margins), as
    // printFormattedHtmlText hands it to printBitmap.
    static QImage renderTicket(PrinterType type, const QVariantMap &settings, const QString &htmlText,
                               const QString &styleSheet);

    // The status list a status byte gives, with the list before it for the "unchanged" byte.
    static QStringList statusForByte(const QByteArray &data, const QStringList &previous);

public slots:
    bool start() override;
    void stop() override;
    QVariantMap getPrinterSettings() override;
    void setPrinterSettings(QVariantMap settings) override;
    void printPlainText(QString text) override;
    void printPlainTextFile(QString fileName) override;
    void printFormattedHtmlText(QString htmlText, QString styleSheet) override;
    void printTemplate(QVariant templateData) override;
    int getPrinterJobsCount() override;
    QStringList getCurrentStatus() override;

private slots:
    void updateState() override;
    void onPortError(QSerialPort::SerialPortError error);
    void onBytesWritten();

private:
    // How the writing of a ticket ended.
    enum class WriteEnd { Done, Stalled, Stopped, PortClosed };

    bool openPort();
    // m_currentStatus from the line's state and the printer's usability, sent when it changed.
    void report();
    void setStatus(const QStringList &previous);
    // Packet by packet, each waited for up to the packet wait; counts the waits that ran out.
    WriteEnd writePackets(const QVector<QByteArray> &packets, int *sent, int *badParcels);
    // The bytes in rows of rowBytes, never more than a few kB ahead of what the port has taken.
    WriteEnd writeBlock(const QByteArray &bytes, int rowBytes, qint64 *accepted);
    // Waits up to ms for the port to take some of its pending bytes. False also when the ticket
    // is to end: a stop was asked for, the port closed, or nothing was taken for the give-up time.
    bool waitWritten(int ms);
    WriteEnd interruption() const;
    void endOfWrite(WriteEnd end, qint64 rowsLeft, qint64 rows);

    QTimer *m_statusTimer = nullptr;
    QSerialPort *m_serialPort = nullptr;
    QStringList m_currentStatus;
    QStringList m_lineStatus;    // what the status bytes and the port say
    bool m_unusable = false;     // a ticket was given up: the port takes no data
    QElapsedTimer m_lastProgress;  // since the port last took bytes, or the ticket began
    bool m_useBuffer = true;
    RepeatedFailureLog m_portFailures;  // an absent port is tried again on every poll
};
