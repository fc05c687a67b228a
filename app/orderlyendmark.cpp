#include "orderlyendmark.h"

#include <QFile>

void OrderlyEndMark::writeIfAsked(int exitCode)
{
    const QString fileName = qEnvironmentVariable(environmentName);
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(exitCode) + '\n');
}

void OrderlyEndMark::clear(const QString &fileName)
{
    QFile::remove(fileName);
}

bool OrderlyEndMark::isSet(const QString &fileName)
{
    return QFile::exists(fileName);
}
