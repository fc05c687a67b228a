// vortadevservice-config: sets the agent's connection values in its INI file, one command per
// kiosk. Only the keys given change, through the agent's own group writer, so comments, order,
// line ends and the file's encoding stay as the operator left them.
#include "config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

int fail(const QString &message, int code = 1)
{
    QTextStream(stderr) << "vortadevservice-config: " << message << '\n';
    return code;
}

// The port as the agent reads it: digits only, no leading zero, 1 to 65535.
bool validPort(const QString &text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('0')))
        return false;
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    }
    return text.size() <= 5 && text.toInt() <= 65535;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sets server, port, device number and SSL in the agent's INI file."));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("serverUrl"), QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("serverPort, 1 to 65535"), QStringLiteral("n"));
    const QCommandLineOption devid(QStringLiteral("devid"), QStringLiteral("DevID"), QStringLiteral("id"));
    const QCommandLineOption ssl(QStringLiteral("ssl"), QStringLiteral("useSSL: 0 or 1"), QStringLiteral("0|1"));
    const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("the INI file (default: the agent's)"),
                                  QStringLiteral("INI"));
    parser.addOptions({server, port, devid, ssl, file});
    parser.addHelpOption();
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText(), 2);
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()), 2);

    QVariantMap values;
    if (parser.isSet(server)) {
        if (parser.value(server).isEmpty())
            return fail(QStringLiteral("--server must not be empty"));
        values.insert(QStringLiteral("serverUrl"), parser.value(server));
    }
    if (parser.isSet(port)) {
        if (!validPort(parser.value(port)))
            return fail(QStringLiteral("--port must be a number from 1 to 65535, not '%1'").arg(parser.value(port)));
        values.insert(QStringLiteral("serverPort"), parser.value(port));
    }
    if (parser.isSet(devid)) {
        if (parser.value(devid).isEmpty())
            return fail(QStringLiteral("--devid must not be empty"));
        values.insert(QStringLiteral("DevID"), parser.value(devid));
    }
    if (parser.isSet(ssl)) {
        const QString value = parser.value(ssl);
        if (value != QLatin1String("0") && value != QLatin1String("1"))
            return fail(QStringLiteral("--ssl must be 0 or 1, not '%1'").arg(value));
        values.insert(QStringLiteral("useSSL"), value == QLatin1String("1"));
    }
    if (values.isEmpty())
        return fail(QStringLiteral("nothing to set: give --server, --port, --devid or --ssl"), 2);
    for (const QVariant &value : qAsConst(values)) {
        if (value.toString().contains(QLatin1Char('\n')) || value.toString().contains(QLatin1Char('\r')))
            return fail(QStringLiteral("a value cannot hold a line break"));
    }

    const QString ini = parser.isSet(file) ? parser.value(file) : iniFilePath();
    if (!QFileInfo(ini).isFile())
        return fail(QStringLiteral("no INI file %1 (the setup program puts one there)").arg(ini));
    QString error;
    if (!writeIniGroup(ini, QStringLiteral("Common"), values, &error))
        return fail(QStringLiteral("%1 not saved: %2").arg(ini, error));
    QTextStream(stdout) << "vortadevservice-config: " << QStringList(values.keys()).join(QLatin1String(", "))
                        << " set in " << ini << '\n';
    return 0;
}
