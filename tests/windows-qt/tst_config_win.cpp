// The INI file as the Windows build keeps it: in C:/ProgramData/VortaWeb/VortaDevService and in
// the system's ANSI code page (windows-1251 on a Russian system), so a file written in Notepad
// with Cyrillic values reads back as written, values read as the system's own profile functions
// read them, and a save changes only the bytes of the changed line.
#include "config.h"
#include "inifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <windows.h>

// Writes INI files as raw bytes, runs readIniGroup, writeIniGroup and IniFile on them, and
// compares text or bytes with what is expected. For value parsing the expected text is not written
// down but taken from Windows' own GetPrivateProfileStringW. The tests share the path m_file,
// which initTestCase sets before the first of them runs. cleanup deletes that file after each test
// and each data row, so one case does not see the file of another.
class TestConfigWin : public QObject
{
    Q_OBJECT

    QString m_file;

private slots:
    void initTestCase()
    {
        // A Russian system, as the agent's users have; wine takes it from LANG.
        QCOMPARE(GetACP(), UINT(1251));
        // Separators and letter case are evened out first, since Windows treats paths that differ
        // in these as the same.
        QCOMPARE(QDir::fromNativeSeparators(iniFilePath()).toLower(),
                 QStringLiteral("c:/programdata/vortaweb/vortadevservice/vortadevservice.ini"));
        // The folder may not exist on a fresh system, and opening a file for writing does not
        // create it.
        QDir().mkpath(configurationFolder());
        // The tests write to a file of their own beside the agent's, so the settings at
        // iniFilePath() are compared by path but not touched.
        m_file = configurationFolder() + QStringLiteral("/tst_config_win.ini");
    }

    // Qt Test calls this after every data row, also after a failed one. writesTheAnsiCodePage
    // depends on it, because it needs the file to be absent at the start.
    void cleanup() { QFile::remove(m_file); }

    void readsTheAnsiCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("printerName");
        // "Талоны" and "Зал №2" in windows-1251, as Notepad saves them with the ANSI choice.
        QTest::newRow("Cyrillic queue") << QByteArray("[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n")
                                        << QString::fromUtf8("Талоны");
        // The digit 2 is written as \x32 because a hex escape takes in all hex digits that follow:
        // \xB92 would be read as one value too large for a char.
        QTest::newRow("numero sign") << QByteArray("[Printer]\r\nprinterName=\xC7\xE0\xEB \xB9\x32\r\n")
                                     << QString::fromUtf8("Зал №2");
        QTest::newRow("plain ASCII") << QByteArray("[Printer]\r\nprinterName=Kiosk\r\n") << QStringLiteral("Kiosk");
    }

    void readsTheAnsiCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, printerName);
        QFile file(m_file);
        // Opened without the Text flag, so the \r\n in the data reaches the disk as it is and is
        // not turned into \r\r\n.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(),
                 printerName);
    }

    void readsValuesAsTheProfileFunctions_data()
    {
        // There is no column for the expected value: the system's answer for the same file is the
        // reference.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("commas and equals signs")
            << QByteArray("[Printer]\r\nprinterName=--kiosk --window-size=1080,1920 http://127.0.0.1:8080/\r\n");
        // Both signs can start a comment in some INI dialects, but inside a value they belong to
        // the text.
        QTest::newRow("semicolon and #") << QByteArray("[Printer]\r\nprinterName=kiosk;hall-2 #2\r\n");
        QTest::newRow("blanks around") << QByteArray("[Printer]\r\n  printerName  =   Kiosk 2  \r\n");
        QTest::newRow("inner quotes") << QByteArray("[Printer]\r\nprinterName=\xC7\xE0\xEB \"\xD1\xE5\xE2\xE5\xF0\"\r\n");
        // Windows drops one pair of enclosing quotes, double or single, while inner quotes as in
        // the row above stay.
        QTest::newRow("enclosing double quotes") << QByteArray("[Printer]\r\nprinterName=\"C:\\Program Files\\Q\"\r\n");
        QTest::newRow("enclosing single quotes") << QByteArray("[Printer]\r\nprinterName='Kiosk'\r\n");
        // A reader that handles escapes, as QSettings does for its INI format, would turn \t and
        // \n into a tab and a line break. The backslashes have to come back as written.
        QTest::newRow("hand-written path") << QByteArray("[Printer]\r\nprinterName=C:\\temp\\new\\x1\r\n");
        QTest::newRow("network printer") << QByteArray("[Printer]\r\nprinterName=\\\\srv\\\xD2\xE0\xEB\xEE\xED\xFB\r\n");
        QTest::newRow("comment lines") << QByteArray("; note\r\n[Printer]\r\n;printerName=A\r\nprinterName=B\r\n");
        QTest::newRow("key and group in other case") << QByteArray("[printer]\r\nPRINTERNAME=Kiosk\r\n");
        // The second key differs only in case, so it counts as a duplicate of the first and must
        // not replace it.
        QTest::newRow("first occurrence wins") << QByteArray("[Printer]\r\nprinterName=A\r\nprintername=B\r\n");
        QTest::newRow("no line end at the end") << QByteArray("[Printer]\r\nprinterName=A");
    }

    void readsValuesAsTheProfileFunctions()
    {
        QFETCH(QByteArray, bytes);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        wchar_t buffer[512] = {};
        // The full path matters: given a bare file name, this function looks in the Windows
        // folder. The temporary string behind utf16() lives until the end of the statement, long
        // enough for the call.
        const DWORD length = GetPrivateProfileStringW(L"Printer", L"printerName", L"<none>", buffer, 512,
                                                      reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_file).utf16()));
        const QString system = QString::fromWCharArray(buffer, int(length));
        QVERIFY(system != QStringLiteral("<none>"));
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(), system);
    }

    void saveChangesOnlyTheChangedLine()
    {
        // Notepad's ANSI file: CRLF line ends, windows-1251, comments.
        const QByteArray notepad("; \xCA\xE8\xEE\xF1\xEA\r\n[Common]\r\nDevID=1\r\nbrowserparam=--kiosk --window-size=1080,1920 http://x/\r\n\r\n"
                                 "[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n");
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(notepad);
        file.close();
        // One call covers three cases: DevID gets a new value, serverUrl is a new key, and
        // browserparam is passed with the value it already has.
        QVERIFY(writeIniGroup(m_file, QStringLiteral("Common"),
                              {{QStringLiteral("DevID"), QString::fromUtf8("Касса 3")},
                               {QStringLiteral("serverUrl"), QStringLiteral("10.0.0.5")},
                               {QStringLiteral("browserparam"), QStringLiteral("--kiosk --window-size=1080,1920 http://x/")}}));
        // The file has no [Log] group, so this save has to add one.
        QVERIFY(writeIniGroup(m_file, QStringLiteral("Log"), {{QStringLiteral("logDebug"), QStringLiteral("false")}}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // DevID changes in place, serverUrl goes after the last key of [Common] but before the
        // blank line, and [Log] is added at the end after a blank line of its own. The comment and
        // [Printer] keep their exact bytes.
        QCOMPARE(file.readAll(),
                 QByteArray("; \xCA\xE8\xEE\xF1\xEA\r\n[Common]\r\nDevID=\xCA\xE0\xF1\xF1\xE0 3\r\n"
                            "browserparam=--kiosk --window-size=1080,1920 http://x/\r\nserverUrl=10.0.0.5\r\n\r\n"
                            "[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n\r\n[Log]\r\nlogDebug=false\r\n"));
    }

    // Notepad on Windows 10 and 11 saves UTF-8 without a byte-order mark; older files and
    // Notepad's "ANSI" choice are windows-1251. The content decides.
    void encodingFollowsTheContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("UTF-8 without a byte-order mark")
            << QString::fromUtf8("; Киоск\r\n[Printer]\r\nprinterName=Талоны\r\n").toUtf8() << true
            << "UTF-8 (no byte-order mark)";
        // The mark stands directly before [Printer], so it must be skipped or the group name would
        // not be recognised.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("[Printer]\r\nprinterName=Талоны\r\n").toUtf8()
                                         << true << "UTF-8 (byte-order mark)";
        // These bytes cannot be UTF-8: \xD2 opens a two-byte sequence and needs a byte from \x80
        // to \xBF next, but \xE0 follows. One such place decides for the whole file.
        QTest::newRow("windows-1251") << QByteArray("; \xCA\xE8\xEE\xF1\xEA\r\n[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n")
                                      << false << "windows-1251, the system's encoding (not valid UTF-8)";
        // Valid UTF-8 up to a windows-1251 word: not UTF-8.
        QTest::newRow("UTF-8 comment, windows-1251 value")
            << QString::fromUtf8("; Киоск\r\n[Printer]\r\n").toUtf8() + QByteArray("printerName=\xD2\xE0\xEB\xEE\xED\xFB\r\n")
            << false << "windows-1251, the system's encoding (not valid UTF-8)";
    }

    void encodingFollowsTheContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, encoding);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        IniFile ini;
        QVERIFY(ini.load(m_file));
        QCOMPARE(ini.isUtf8(), utf8);
        QCOMPARE(ini.encodingName(), encoding);
        // All rows hold the same name in different bytes, so one expected text serves them all and
        // shows that the detected encoding is really used for reading.
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(),
                 QString::fromUtf8("Талоны"));
    }

    void utf8FileIsSavedInUtf8()
    {
        // A save of Notepad's UTF-8 file writes UTF-8 again, not windows-1251, and adds no mark.
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString::fromUtf8("; Киоск\r\n[Common]\r\nDevID=Касса 1\r\n").toUtf8());
        file.close();
        QVERIFY(writeIniGroup(m_file, QStringLiteral("Common"), {{QStringLiteral("DevID"), QString::fromUtf8("Касса 3")}}));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the whole file shows that the comment line was not re-encoded either.
        QCOMPARE(file.readAll(), QString::fromUtf8("; Киоск\r\n[Common]\r\nDevID=Касса 3\r\n").toUtf8());
        file.close();
        // The saved file is read afresh, so its encoding has to be detected as UTF-8 once more.
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Common")).value(QStringLiteral("DevID")).toString(),
                 QString::fromUtf8("Касса 3"));
    }

    void writesTheAnsiCodePage()
    {
        // The file does not exist yet, so there is no content to take an encoding from, and the
        // system's code page is used.
        writeIniGroup(m_file, QStringLiteral("Printer"), {{QStringLiteral("printerName"), QString::fromUtf8("Талоны")}});
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A new file gets the platform's line ends.
        QCOMPARE(bytes, QByteArray("[Printer]\r\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\r\n"));
        // The round trip ends with the same text, so reader and writer agree on the encoding of a
        // new file.
        QCOMPARE(readIniGroup(m_file, QStringLiteral("Printer")).value(QStringLiteral("printerName")).toString(),
                 QString::fromUtf8("Талоны"));
    }
};

// Nothing here draws, so a core application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestConfigWin)
#include "tst_config_win.moc"
