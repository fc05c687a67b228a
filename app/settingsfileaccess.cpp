// Probing the settings file's folder and the file for writing.
#include "settingsfileaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

QString settingsFileProblem(const QString &iniPath)
{
    const QFileInfo file(iniPath);
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    const QString path = QDir::toNativeSeparators(file.absoluteFilePath());
    if (!QFileInfo(file.absolutePath()).isDir())
        return QStringLiteral("Настройки из этого окна не сохранятся: папки %1 нет. "
                              "Создайте её (на Windows — от имени администратора) и перезапустите программу.")
            .arg(folder);
    QTemporaryFile probe(file.absolutePath() + QStringLiteral("/.VortaDevService-write-check-XXXXXX"));
    if (!probe.open())
        return QStringLiteral("Настройки из этого окна не сохранятся: нет права записи в папку %1 "
                              "(при сохранении рядом с файлом настроек пишется временный файл). "
                              "Дайте учётной записи, от которой работает программа, право на запись в эту папку "
                              "или правьте файл от имени администратора.")
            .arg(folder);
    probe.close();
    if (!file.exists())
        return QStringLiteral("Файла настроек %1 нет: значения из окна действуют до перезапуска, но не сохраняются. "
                              "Откройте панель «Показать фаил конфигурации» — она создаст пустой файл.")
            .arg(path);
    QFile target(iniPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("Настройки из этого окна не сохранятся: файл %1 доступен только для чтения. "
                              "Снимите с него атрибут «Только чтение» или дайте учётной записи, от которой "
                              "работает программа, право на запись в него.")
            .arg(path);
    return QString();
}
