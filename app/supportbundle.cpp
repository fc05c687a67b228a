// The support bundle's contents and a small zip writer (names in UTF-8, data deflated or stored).
#include "supportbundle.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSerialPortInfo>

namespace {

quint32 crc32(const QByteArray &data)
{
    static const QVector<quint32> table = [] {
        QVector<quint32> t(256);
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[int(i)] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[int((crc ^ quint8(byte)) & 0xFF)] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// qCompress gives a 4-byte length, then a zlib stream (2-byte header, raw deflate, 4-byte
// checksum); a zip entry holds the raw deflate part.
QByteArray rawDeflate(const QByteArray &data)
{
    const QByteArray z = qCompress(data, 9);
    return z.mid(6, z.size() - 6 - 4);
}

void dosTime(const QDateTime &when, quint16 *time, quint16 *date)
{
    const QTime t = when.time();
    const QDate d = when.date();
    *time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    *date = quint16(((qMax(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
}

} // namespace

bool writeZip(const QString &path, const ZipEntries &entries, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QByteArray central;
    QDataStream centralOut(&central, QIODevice::WriteOnly);
    centralOut.setByteOrder(QDataStream::LittleEndian);
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    quint16 time = 0;
    quint16 date = 0;
    dosTime(QDateTime::currentDateTime(), &time, &date);
    const quint16 utf8Names = 1 << 11;
    for (const auto &entry : entries) {
        const QByteArray name = entry.first.toUtf8();
        // Stored as it is where deflating would not make it smaller (an empty file included).
        QByteArray packed = entry.second.isEmpty() ? QByteArray() : rawDeflate(entry.second);
        const bool deflated = !entry.second.isEmpty() && packed.size() < entry.second.size();
        if (!deflated)
            packed = entry.second;
        const quint16 method = deflated ? 8 : 0;
        const quint32 crc = crc32(entry.second);
        const quint32 offset = quint32(body.size());
        out << quint32(0x04034b50) << quint16(20) << utf8Names << method << time << date << crc
            << quint32(packed.size()) << quint32(entry.second.size()) << quint16(name.size()) << quint16(0);
        out.writeRawData(name.constData(), name.size());
        out.writeRawData(packed.constData(), packed.size());
        centralOut << quint32(0x02014b50) << quint16(20) << quint16(20) << utf8Names << method << time << date
                   << crc << quint32(packed.size()) << quint32(entry.second.size()) << quint16(name.size())
                   << quint16(0) << quint16(0) << quint16(0) << quint16(0) << quint32(0) << offset;
        centralOut.writeRawData(name.constData(), name.size());
    }
    const quint32 centralOffset = quint32(body.size());
    out.writeRawData(central.constData(), central.size());
    out << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(entries.size()) << quint16(entries.size())
        << quint32(central.size()) << centralOffset << quint16(0);
    if (file.write(body) != body.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

ZipEntries supportBundleEntries(const SupportBundleInput &input)
{
    ZipEntries entries;
    const QDir logs(input.logFolder);
    for (int back = input.days - 1; back >= 0; --back) {
        const QString name = input.today.addDays(-back).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-')
            + input.logFileName + QStringLiteral(".log");
        QFile log(logs.filePath(name));
        if (log.open(QIODevice::ReadOnly))
            entries.append({QStringLiteral("logs/") + name, log.readAll()});
    }
    QFile ini(input.settingsPath);
    if (ini.open(QIODevice::ReadOnly))
        entries.append({QStringLiteral("VortaDevService.ini"), maskedSettingsBytes(ini.readAll())});
    entries.append({QStringLiteral("version.txt"), (input.version + QLatin1Char('\n')).toUtf8()});
    QStringList printers;
    for (const QString &printer : input.printers)
        printers.append(printer == input.defaultPrinter ? printer + QStringLiteral(" (по умолчанию)") : printer);
    entries.append({QStringLiteral("printers.txt"), (printers.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()});
    entries.append({QStringLiteral("ports.txt"), (input.ports.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()});
    return entries;
}

SupportBundle::SupportBundle(const QString &logFolder, const QString &logFileName, const QString &settingsPath,
                             const QStringList *queues, const QString &defaultQueue)
{
    m_input.logFolder = logFolder;
    m_input.logFileName = logFileName;
    m_input.today = QDate::currentDate();
    m_input.settingsPath = settingsPath;
    m_input.version = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
        + QStringLiteral(", Qt ") + QString::fromLatin1(qVersion());
    m_input.printers = queues ? *queues
                              : QStringList{QStringLiteral("(диспетчер печати ещё не ответил на запрос списка очередей)")};
    m_input.defaultPrinter = defaultQueue;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        m_input.ports.append(QStringLiteral("%1\t%2\t%3").arg(info.systemLocation(), info.description(), info.manufacturer()));
}

bool SupportBundle::save(const QString &folder, const QString &deviceId, QString *path, QString *error) const
{
    const QString name = QStringLiteral("VortaDevService-support-%1-%2.zip")
                             .arg(deviceId, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    *path = QDir(folder).filePath(name);
    if (!writeZip(*path, supportBundleEntries(m_input), error)) {
        qWarning() << "support bundle not saved:" << *path << *error;
        return false;
    }
    qInfo() << "support bundle saved:" << *path;
    return true;
}
