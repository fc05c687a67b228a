// Loading qtbase_ru.qm from the toolkit's folder or the program's.
#include "toolkittranslations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QStringList toolkitTranslationFolders()
{
    return {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
            QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
}

QString installToolkitTranslations(QCoreApplication *app, const QStringList &folders)
{
    // The window speaks Russian whatever the system's language.
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(app);
        if (translator->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && app->installTranslator(translator)) {
            const QString path = QDir(folder).filePath(QStringLiteral("qtbase_ru.qm"));
            qInfo() << "toolkit translations:" << path;
            return path;
        }
        delete translator;
    }
    qWarning() << "toolkit translations qtbase_ru.qm not found in" << folders
               << "; standard buttons and menus stay in English (Debian: install qttranslations5-l10n)";
    return QString();
}
