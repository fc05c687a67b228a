// A text of the toolkit's own (an SSL error, a socket error) as the agent logs it: the agent
// loads the toolkit's Russian translations for its window, so those texts are Russian wherever
// qtbase_ru.qm is installed, and English where it is not.
#pragma once

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

inline QString toolkitText(const char *context, const char *source)
{
    static const bool installed = [] {
        auto *russian = new QTranslator(QCoreApplication::instance());
        return russian->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::location(QLibraryInfo::TranslationsPath))
            && QCoreApplication::installTranslator(russian);
    }();
    Q_UNUSED(installed);
    return QCoreApplication::translate(context, source);
}
