// The INI file as the Windows build keeps it: in C:/ProgramData/VortaWeb/VortaDevService and in
// the system's ANSI code page (windows-1251 on a Russian system), so a file written in Notepad
// with Cyrillic values reads back as written, and a save writes the same bytes again.
#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <windows.h>

class TestConfigWin : public QObject
{
    Q_OBJECT

    QString m_file;

private slots:
    void initTestCase()
    {
        // A Russian system, as the agent's users have; wine takes it from LANG.
        QCOMPARE(GetACP(), UINT(1251));
        QCOMPARE(QDir::fromNativeSeparators(iniFilePath()).toLower(),
                 QStringLiteral("c:/programdata/vortaweb/vortadevservice/vortadevservice.ini"));
        QDir().mkpath(configurationFolder());
        m_file = configurationFolder() + QStringLiteral("/tst_config_win.ini");
    }

    void cleanup() { QFile::remove(m_file); }

    void readsTheAnsiCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("printerName");
        // "Талоны" and "Зал №2" in windows-1251, as Notepad saves them with the ANSI choice.
        QTest::newRow("Cyrillic queue") << QByteArray("[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n")
                                        << QString::fromUtf8("Талоны");
        QTest::newRow("numero sign") << QByteArray("[Printer]\r\nprinterName=\xC7\xE0\xEB \xB9\x32\r\n")
                                     << QString::fromUtf8("Зал №2");
        QTest::newRow("plain ASCII") << QByteArray("[Printer]\r\nprinterName=Kiosk\r\n") << QStringLiteral("Kiosk");
    }

    void readsTheAnsiCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, printerName);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(),
                 printerName);
    }

    void writesTheAnsiCodePage()
    {
        writeIniGroup(m_file, QStringLiteral("Printer"), {{QStringLiteral("printerName"), QString::fromUtf8("Талоны")}});
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.contains("printerName=\xD2\xE0\xEB\xEE\xED\xFB"), bytes.toHex(' ').constData());
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(),
                 QString::fromUtf8("Талоны"));
    }
};

QTEST_GUILESS_MAIN(TestConfigWin)
#include "tst_config_win.moc"
