// The toolkit's own texts (standard buttons, context menus, file dialogs) in Russian, like the
// rest of the window.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Where qtbase_ru.qm is looked for, in this order: the toolkit's translations folder (on Debian
// the package qttranslations5-l10n fills it), then "translations" beside the program (the
// Windows folder ships the files there).
QStringList toolkitTranslationFolders();

// Installs the first qtbase_ru.qm found in the folders on the application and returns its path;
// empty (and a warning in the log) when none is found. The translator belongs to the application.
QString installToolkitTranslations(QCoreApplication *app, const QStringList &folders = toolkitTranslationFolders());
