#include "instancechannel.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// A folder only this account can enter: the session's runtime folder, or one of our own in the
// temporary folder. One that another account made first, or a link, is not used.
bool isPrivateFolder(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}
} // namespace

QString InstanceChannel::placeForAccount(const QString &baseName)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QDir(runtime).filePath(baseName);
    // A check run through sudo, cron or a monitoring agent often has no XDG_RUNTIME_DIR, while
    // the agent of the graphical session has it: the session's folder is found by its place.
    const QString session = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (runtime.isEmpty() && isPrivateFolder(session))
        return QDir(session).filePath(baseName);
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("VortaDevService-%1").arg(::geteuid()));
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(own))
        return QDir(own).filePath(baseName);
    // Nowhere private: the name alone, in the temporary folder, still only this account's socket.
    return baseName;
}
