// The test ticket's verdict comes from its job; the state only adds what the printer says.
#include "testprintreport.h"

#include "printerstatusnames.h"
#include "printerstatustext.h"

#include <QDir>

namespace {

QString where(const PrintJobResult &job)
{
    switch (job.target) {
    case PrintJobResult::Target::Queue:
        return job.name.isEmpty() ? QStringLiteral("принтер по умолчанию (не найден)")
                                  : QStringLiteral("очередь печати «%1»").arg(job.name);
    case PrintJobResult::Target::File:
        return QStringLiteral("файл %1").arg(QDir::toNativeSeparators(job.name));
    case PrintJobResult::Target::Port:
        return QStringLiteral("порт %1").arg(job.name);
    case PrintJobResult::Target::None:
        break;
    }
    return QString();
}

QString bytesSent(const PrintJobResult &job)
{
    return QStringLiteral("передано %1 из %2 байт").arg(job.bytes).arg(job.size);
}

QString why(const PrintJobResult &job)
{
    switch (job.failure) {
    case PrintJobResult::Failure::None:
        break;
    case PrintJobResult::Failure::NotStarted:
        return QStringLiteral("принтер не запущен; проверьте настройки принтера и перезапустите программу");
    case PrintJobResult::Failure::NoDestination:
        return job.target == PrintJobResult::Target::File ? QStringLiteral("не удалось создать в ней файл")
                                                          : QStringLiteral("такой очереди в системе нет");
    case PrintJobResult::Failure::NothingWritten:
        return QStringLiteral("в файл ничего не записано");
    case PrintJobResult::Failure::PortClosed:
        return job.size > 0 ? QStringLiteral("порт закрылся при передаче, ") + bytesSent(job)
                            : QStringLiteral("порт не открыт");
    case PrintJobResult::Failure::Stalled:
        return QStringLiteral("принтер перестал принимать данные, ") + bytesSent(job);
    case PrintJobResult::Failure::Stopped:
        return QStringLiteral("печать прервана: программа завершается");
    case PrintJobResult::Failure::Refused:
        return QStringLiteral("в талоне нечего печатать");
    }
    return QString();
}

} // namespace

QString testPrintReport(const PrintJobResult &job, const QString &statusName, bool unsavedPanel)
{
    const QString target = where(job);
    QString text;
    if (!job.printed()) {
        text = target.isEmpty() ? QStringLiteral("Пробный талон не напечатан: %1.").arg(why(job))
                                : QStringLiteral("Пробный талон не напечатан (%1): %2.").arg(target, why(job));
    } else if (job.target == PrintJobResult::Target::File) {
        text = QStringLiteral("Пробный талон записан в %1: в настройках задана печать в папку (outputFile), "
                              "на принтер он не отправлялся.")
                   .arg(target);
    } else if (job.target == PrintJobResult::Target::Port) {
        text = QStringLiteral("Пробный талон передан в %1: %2 байт.").arg(target).arg(job.bytes);
    } else {
        text = QStringLiteral("Пробный талон передан в %1.").arg(target);
    }
    // A file is no printer: the state of one says nothing about it.
    if (!statusName.isEmpty() && statusName != PrinterStatusNames::readyStatus()
        && job.target != PrintJobResult::Target::File)
        text += QStringLiteral(" Принтер сообщает: %1.").arg(printerStatusText(statusName));
    if (unsavedPanel)
        text += QStringLiteral(" Напечатано по сохранённым настройкам: изменения в панели не сохранены.");
    return text;
}
