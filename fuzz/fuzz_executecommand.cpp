// The printer command dispatch with arbitrary command names and payloads, on a spooler
// printer that prints to files. Setting, settings and status commands run the printer's own
// code; the four print commands are counted instead of rendered, so a run reaches millions of
// inputs (rendering and PDF output have their own tests).
#include "fuzzsupport.h"
#include "printerbase.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstddef>
#include <cstdint>

namespace {

class CountingPrinter : public PrinterBase
{
public:
    using PrinterBase::PrinterBase;
    void printPlainText(QString) override { ++prints; }
    void printPlainTextFile(QString) override { ++prints; }
    void printFormattedHtmlText(QString, QString) override { ++prints; }
    void printTemplate(QVariant) override { ++prints; }
    int prints = 0;
};

CountingPrinter *printer = nullptr;
int notifications = 0;
int statusNotifications = 0;  // "onStatusChanged", counted apart

// The payload after the command line: JSON gives maps, lists, numbers, booleans and null as
// the printer thread receives them; anything else is passed on as text, and a leading "L" gives
// a string list of the NUL-separated parts.
QVariant payloadOf(const QByteArray &bytes)
{
    if (bytes.startsWith('L')) {
        QStringList list;
        for (const QByteArray &part : bytes.mid(1).split('\0'))
            list << QString::fromUtf8(part);
        return list;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.toVariant();
    return QString::fromUtf8(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::application<QGuiApplication>(argc, argv);
    FuzzSupport::silenceLog();
    const QVariantMap settings{{QStringLiteral("outputFile"), FuzzSupport::privateFolder() + QStringLiteral("/tickets")}};
    printer = new CountingPrinter(Typical, settings);
    QObject::connect(printer, &PrinterWrapperInterface::objectChanged, [](QString name, QVariant) {
        ++(name == QLatin1String("onStatusChanged") ? statusNotifications : notifications);
    });
    if (!printer->start())
        FuzzSupport::fail("printer does not start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    const int end = input.indexOf('\n');
    const QString command = QString::fromUtf8(end < 0 ? input : input.left(end));
    const QVariant payload = end < 0 ? QVariant() : payloadOf(input.mid(end + 1));

    const int printsBefore = printer->prints;
    const int notificationsBefore = notifications;
    const int statusBefore = statusNotifications;
    printer->executeCommand(command, payload);

    // A get command answers once; "getstatus" answers with a status notification. A status
    // notification may also follow a new queue name from "setprintersettings" (the printer then
    // watches that queue); nothing else notifies.
    const bool getStatus = command == QLatin1String("getstatus");
    const bool get = command == QLatin1String("getprintersettings") || command == QLatin1String("getjobscount");
    if (get != (notifications == notificationsBefore + 1))
        FuzzSupport::fail("a get command gives exactly one notification, nothing else gives one");
    const int statuses = statusNotifications - statusBefore;
    if (getStatus ? statuses != 1 : (statuses > 1 || (statuses == 1 && command != QLatin1String("setprintersettings"))))
        FuzzSupport::fail("getstatus answers once; only a new queue name gives a status notification besides");
    if (printer->prints > printsBefore + 1)
        FuzzSupport::fail("one command printed twice");
    return 0;
}
