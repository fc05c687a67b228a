// The arguments as the Windows build splits them from the process's wide command line: quotes,
// backslashes and Cyrillic text, checked by starting this program again with a raw command line.
#include "commandline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <windows.h>

namespace {
const char kChildSwitch[] = "--print-arguments";

// Child mode: the split arguments after the switch, as a UTF-8 JSON array on stdout.
int printArguments(int argc, char **argv)
{
    const std::optional<QStringList> arguments = processArguments(argc, argv);
    if (!arguments)
        return 2;
    const int at = arguments->indexOf(QLatin1String(kChildSwitch));
    const QStringList after = at < 0 ? QStringList() : arguments->mid(at + 1);
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(after)).toJson(QJsonDocument::Compact);
    fwrite(json.constData(), 1, size_t(json.size()), stdout);
    fflush(stdout);
    return 0;
}
} // namespace

class TestProcessArgumentsWin : public QObject
{
    Q_OBJECT

private slots:
    void splitsLikeWindows_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain words") << "-devid 7 -gui" << QStringList{"-devid", "7", "-gui"};
        QTest::newRow("quoted value with spaces")
            << "-devid \"kiosk hall 2\"" << QStringList{"-devid", "kiosk hall 2"};
        QTest::newRow("escaped quotes inside a quoted value")
            << "-bp \"--kiosk \\\"http://127.0.0.1:8080/?a=1 b\\\"\""
            << QStringList{"-bp", "--kiosk \"http://127.0.0.1:8080/?a=1 b\""};
        QTest::newRow("backslashes before a quote halve")
            << "-b \"C:\\Program Files\\Chrome\\\\\" -gui" << QStringList{"-b", "C:\\Program Files\\Chrome\\", "-gui"};
        QTest::newRow("backslashes elsewhere stay") << "-b C:\\a\\\\b" << QStringList{"-b", "C:\\a\\\\b"};
        QTest::newRow("empty quoted argument") << "-url \"\" -gui" << QStringList{"-url", "", "-gui"};
        QTest::newRow("tabs separate") << "-p\t9090" << QStringList{"-p", "9090"};
        QTest::newRow("Cyrillic in the ANSI code page")
            << QString::fromUtf8("-devid \"Зал №2\"") << QStringList{"-devid", QString::fromUtf8("Зал №2")};
    }

    void splitsLikeWindows()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, expected);
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setNativeArguments(QLatin1String(kChildSwitch) + QLatin1Char(' ') + commandLine);
        child.start();
        QVERIFY2(child.waitForFinished(20000), qPrintable(child.errorString()));
        QCOMPARE(child.exitCode(), 0);
        const QJsonDocument json = QJsonDocument::fromJson(child.readAllStandardOutput());
        QVERIFY(json.isArray());
        QStringList got;
        for (const QJsonValue &value : json.array())
            got << value.toString();
        QCOMPARE(got, expected);
    }

    // The Russian code page is what the Cyrillic row relies on; a wrong locale would make it
    // pass or fail for the wrong reason.
    void runsWithTheRussianCodePage() { QCOMPARE(GetACP(), UINT(1251)); }
};

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], kChildSwitch) == 0)
            return printArguments(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestProcessArgumentsWin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processarguments_win.moc"
