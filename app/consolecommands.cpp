// --status and --support-bundle.
#include "consolecommands.h"

#include "config.h"
#include "instancechannel.h"
#include "logmanager.h"
#include "printqueuelister.h"
#include "statusreport.h"
#include "supportbundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdio>

namespace {

void printTo(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void warningsToStandardError(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    printTo(stderr, "VortaDevService: " + message.toUtf8() + '\n');
}

PrintQueues spoolerQueues(bool *answered)
{
    PrintQueueLister lister(ConsoleCommands::queueListTimeoutMs, nullptr);
    QEventLoop loop;
    QObject::connect(&lister, &PrintQueueLister::listed, &loop, &QEventLoop::quit);
    QObject::connect(&lister, &PrintQueueLister::notAnswered, &loop, &QEventLoop::quit);
    lister.list();
    if (lister.isWaiting())
        loop.exec();
    *answered = lister.hasAnswer();
    return lister.queues();
}

} // namespace

namespace ConsoleCommands {

void keepStandardOutputForAnswers()
{
    qInstallMessageHandler(&warningsToStandardError);
}

int printStatus(const QString &channelName)
{
    const std::optional<QByteArray> answer = InstanceChannel::askForStatus(channelName, statusTimeoutMs);
    if (!answer) {
        printTo(stdout, StatusReport::unknownDocument(
                            QStringLiteral("No agent of this account answered within %1 s.").arg(statusTimeoutMs / 1000)));
        return StatusReport::unknownExitCode;
    }
    printTo(stdout, *answer);
    return StatusReport::exitCodeOf(*answer);
}

int writeSupportBundle(const QString &path, const QString &channelName)
{
    if (path.trimmed().isEmpty()) {
        printTo(stderr, "VortaDevService: --support-bundle needs the name of the file to write\n");
        return 2;
    }
    // The folder and file name the agent logs to, as it decides them.
    LogManager logs(configurationFolder(), readIniGroup(iniFilePath(), QStringLiteral("Log")), nullptr);
    logs.setLogFileName(QStringLiteral("VortaDevService"));
    bool answered = false;
    const PrintQueues queues = spoolerQueues(&answered);
    const QStringList printers = answered ? queues.names
                                          : QStringList{QStringLiteral("(диспетчер печати не ответил на запрос списка очередей за %1 с)")
                                                            .arg(queueListTimeoutMs / 1000)};
    const SupportBundle bundle(logs.logPath(), logs.logFileName(), iniFilePath(), &printers, queues.defaultName);
    ZipEntries entries = supportBundleEntries(bundle.input());
    if (const std::optional<QByteArray> status = InstanceChannel::askForStatus(channelName, statusTimeoutMs))
        entries.append({QStringLiteral("status.json"), *status});
    const QString absolute = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QString error;
    if (!writeZip(absolute, entries, &error)) {
        printTo(stderr, QStringLiteral("VortaDevService: support bundle not written to %1: %2\n").arg(absolute, error).toUtf8());
        return 1;
    }
    printTo(stdout, absolute.toUtf8() + '\n');
    return 0;
}

} // namespace ConsoleCommands
