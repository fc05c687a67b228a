// The agent's INI file with arbitrary bytes: the group reader, the printer settings (the
// [Printer] group merged with its profile, and the printer kind), and a real MainWindow's
// reconfig taking the [Common] group into its settings and form.
#include "config.h"
#include "fuzzsupport.h"
#include "mainwindow.h"
#include "printermanager.h"
#include "sessiontimings.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {
MainWindow *window = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::usePrivateConfiguration();
    FuzzSupport::application<QApplication>(argc, argv);
    SessionTimings &t = SessionTimings::current();
    t.reconnectMs = 600000;
    t.connectRetryMs = 600000;
    t.pingMs = 600000;
    t.deadLinkMs = 600000;

    // Started without an INI file (so without a printer); each input then becomes the file.
    QFile::remove(iniFilePath());
    window = new MainWindow;
    QMap<QString, QVariant> settings;
    settings.insert(QStringLiteral("serverPort"), QStringLiteral("9"));
    settings.insert(QStringLiteral("browserstart"), false);
    window->init(settings);
    FuzzSupport::silenceLog();
    QCoreApplication::processEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A value that reads as "@Variant(...)" (written plainly or through \x or octal escapes) is
    // decoded by the settings reader with QDataStream, which aborts on a huge element count:
    // a known fault of that decoder, recorded in docs/reliability.md, left out of the runs so
    // that they look at everything else.
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    if (raw.contains('@') || raw.contains("\\x") || raw.contains("\\1"))
        return 0;

    static qint64 stamp = QDateTime(QDate(2020, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
    const QString path = iniFilePath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            FuzzSupport::fail("cannot write the INI file");
        file.write(reinterpret_cast<const char *>(data), qint64(size));
        // A new time for every input: the settings reader caches files by size and time, and two
        // inputs of one size written within a millisecond would otherwise read as the same file.
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(stamp += 1000), QFileDevice::FileModificationTime);
    }

    const QVariantMap common = readIniGroup(path, QStringLiteral("Common"));
    const QVariantMap log = readIniGroup(path, QStringLiteral("Log"));
    PrinterType type = Typical;
    const QVariantMap printer = PrinterManager::printerSettings(path, &type);
    // A profile's own "Settings" key is passed on, not followed, so only the kind is always taken out.
    if (printer.contains(QStringLiteral("printerType")))
        FuzzSupport::fail("printer settings keep the kind key");
    if (type != PrinterManager::printerTypeFromString(PrinterManager::readPrinterSettings(path)
                                                          .value(QStringLiteral("printerType")).toString()))
        FuzzSupport::fail("printer kind differs from its printerType value");

    QMap<QString, QVariant> settings;
    window->reconfig(settings);
    for (auto it = common.cbegin(); it != common.cend(); ++it) {
        if (settings.contains(it.key()) && settings.value(it.key()) != it.value())
            FuzzSupport::fail("reconfig took a [Common] value other than the file's");
    }
    Q_UNUSED(log)
    return 0;
}
