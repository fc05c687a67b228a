// INI location and the group reader and writer.
#include "config.h"
#include "configwarnings.h"
#include "inifile.h"
#include "inifixture.h"

#include <QRect>
#include <QSettings>
#include <QTextCodec>

#include <QtTest>

#include <thread>
#include <vector>

#include <sys/stat.h>

// Most tests share the one file at iniFilePath() and write their own content first, so none relies
// on what another left there. Warnings are given once per process and file, so tests that count
// them per row use a temporary folder. Qt Test runs the slots in the order of declaration, which
// matters for the first and the last.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay first: an earlier test that asked for the path would have it computed already,
    // and the threads would no longer race for it.
    void iniPathIsComputedOnceAcrossThreads();
    void iniPathLiesUnderTheSystemConfigFolder();
    void readGroup_data();
    void readGroup();
    void readMissingFileGivesEmptyMap();
    void writeLeavesFileUntouched_data();
    void writeLeavesFileUntouched();
    void writeSetsOnlyItsKeys();
    void nonAsciiValuesSurviveASave();
    void undecodableValueIsLeftOutAndKeptInTheFile();
    void toolkitWrittenValuesReadBack_data();
    void toolkitWrittenValuesReadBack();
    void writeKeepsEveryOtherByte_data();
    void writeKeepsEveryOtherByte();
    void keysInOtherCaseAndUnknownKeysAreWarnedAbout();
    void editorTextKeepsTheFilesConventions_data();
    void editorTextKeepsTheFilesConventions();

    void encodingFollowsTheContent_data();
    void encodingFollowsTheContent();
    void utf8WithoutMarkIsSavedInUtf8();
    void fileAboveTheLimitIsRefused_data();
    void fileAboveTheLimitIsRefused();
    void saveThatWouldPassTheLimitIsRefused();
    void pathThatIsNoPlainFileIsRefused();
    void repeatedWarningsAreCappedWithACount();
    void keyWrittenTwiceIsWarnedAboutOnce_data();
    void keyWrittenTwiceIsWarnedAboutOnce();
    // Last: it fills the list the window reads.
    void warningsKeptForTheWindowAreBounded();
};

void TestConfig::iniPathIsComputedOnceAcrossThreads()
{
    // The first calls of the process race each other here.
    std::vector<QString> results(16);
    // The result vector has its full size before the threads start and each thread writes only its
    // own element, so no lock is needed and nothing is moved in memory meanwhile.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = iniFilePath(); });
    // All threads are joined before the results are read; reading earlier would race with their
    // writes.
    for (auto &thread : threads)
        thread.join();
    for (const QString &result : results)
        QCOMPARE(result, results.front());
    QCOMPARE(iniFilePath(), results.front());
}

void TestConfig::iniPathLiesUnderTheSystemConfigFolder()
{
    // Checked before anything else, because the tests after this one overwrite and delete the file
    // at this path.
    QVERIFY2(IniFixture::pathIsPrivate(), qPrintable(iniFilePath()));
    // The variable may hold several folders separated by colons; the comparisons below hold only
    // while it names a single one.
    const QString xdg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_DIRS"));
    QCOMPARE(organizationFolder(), xdg + "/VortaWeb");
    QCOMPARE(configurationFolder(), xdg + "/VortaWeb/VortaDevService");
    QCOMPARE(iniFilePath(), xdg + "/VortaWeb/VortaDevService/VortaDevService.ini");
}

void TestConfig::readGroup_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("plain keys") << QByteArray("[Common]\nserverUrl=10.0.0.5\nDevID=7\n[Log]\nlogDebug=false\n")
                                << "Common" << QVariantMap{{"serverUrl", "10.0.0.5"}, {"DevID", "7"}};
    // A backslash in a key separates sub-groups, and the reader hands it out as a slash:
    // margins\left in the file becomes margins/left in the map.
    QTest::newRow("sub-group keys are named sub/key")
        << QByteArray("[Printer]\nprinterType=typical\nmargins\\left=3\n") << "Printer"
        << QVariantMap{{"printerType", "typical"}, {"margins/left", "3"}};
    QTest::newRow("missing group") << QByteArray("[Common]\na=1\n") << "Printer" << QVariantMap{};
    QTest::newRow("garbage reads as empty") << QByteArray("\x01\x02\xff\xfe=\n[[[\n", 10) << "Common" << QVariantMap{};
    // The value abc is no port number, but the reader returns it as it stands: judging what a
    // value means is not its task.
    QTest::newRow("line without equals is skipped")
        << QByteArray("[Common]\nnot a setting\nserverPort=abc\n") << "Common" << QVariantMap{{"serverPort", "abc"}};
    QTest::newRow("cyrillic value")
        << QByteArray("[Printer]\nprinterName=Принтер талонов\n") << "Printer"
        << QVariantMap{{"printerName", QString::fromUtf8("Принтер талонов")}};
    // As operators write them by hand: the value is the text after the first "=", trimmed.
    QTest::newRow("commas, semicolons and # stay in the value")
        << QByteArray("[Common]\r\nbrowserparam=--kiosk --window-size=1080,1920 http://127.0.0.1:8080/\r\n"
                      "DevID=kiosk;hall-2\r\nserverUrl=10.0.0.5 # hall\r\n")
        << "Common"
        << QVariantMap{{"browserparam", "--kiosk --window-size=1080,1920 http://127.0.0.1:8080/"},
                       {"DevID", "kiosk;hall-2"}, {"serverUrl", "10.0.0.5 # hall"}};
    // QSettings would split this at the comma into a string list; the reader has to return the
    // single text "1,2".
    QTest::newRow("a list-like printer value is one text") << QByteArray("[Printer]\nmargins=1,2\n") << "Printer"
                                                           << QVariantMap{{"margins", "1,2"}};
    QTest::newRow("comment lines, blank lines and blanks around =")
        << QByteArray("; kiosk of hall 2\n\n[Common]\n  # the server\n serverUrl =  10.0.0.5 \t\n;DevID=9\n#ping=false\n")
        << "Common" << QVariantMap{{"serverUrl", "10.0.0.5"}};
    // Taken as escapes, \t, \n and \x1 would turn into control characters and spoil the path. They
    // have to come back as the letters the operator typed, and so does the double backslash before
    // srv.
    QTest::newRow("backslashes of hand-written paths")
        << QByteArray("[Printer]\nprinterName=\\\\srv\\Kiosk\noutputFile=C:\\temp\\new\\x1\n") << "Printer"
        << QVariantMap{{"printerName", "\\\\srv\\Kiosk"}, {"outputFile", "C:\\temp\\new\\x1"}};
    // The first value ends in a quote but does not begin with one, so there is no enclosing pair
    // and it stays whole. Single quotes enclose a value as well as double ones.
    QTest::newRow("inner quotes stay, one enclosing pair goes")
        << QByteArray("[Printer]\nprinterName=Зал \"Север\"\npageSize=\"A4\"\norientation='landscape'\n"
                      "outputFile=\"C:\\Program Files\\out\"\n")
        << "Printer"
        << QVariantMap{{"printerName", QString::fromUtf8("Зал \"Север\"")}, {"pageSize", "A4"},
                       {"orientation", "landscape"}, {"outputFile", "C:\\Program Files\\out"}};
    // The map uses the known spelling, not the file's: ServerURL comes back as serverUrl, so
    // callers can look keys up by their fixed names.
    QTest::newRow("group and keys in other case")
        << QByteArray("[common]\nServerURL=10.0.0.7\nDEVID=3\n") << "Common"
        << QVariantMap{{"serverUrl", "10.0.0.7"}, {"DevID", "3"}};
    // Groups with the same name are read as one: serverPort comes from the second [Common], while
    // its DevID=3 loses to the 1 on the first line, as does devid=2.
    QTest::newRow("the first occurrence of a key wins")
        << QByteArray("[Common]\nDevID=1\ndevid=2\n[Common]\nDevID=3\nserverPort=9\n") << "Common"
        << QVariantMap{{"DevID", "1"}, {"serverPort", "9"}};
    // The mark stands directly before the bracket; unless it is removed first, the line is no
    // group header and the group is not found.
    QTest::newRow("UTF-8 with a byte-order mark")
        << QByteArray("\xEF\xBB\xBF[Printer]\r\nprinterName=Принтер\r\n") << "Printer"
        << QVariantMap{{"printerName", QString::fromUtf8("Принтер")}};
    // QSettings quotes values with commas or semicolons, doubles backslashes and doubles a leading
    // @. Here each of these is undone, so files saved that way keep their meaning beside
    // hand-written ones.
    QTest::newRow("saved by the toolkit's writer: quoted and escaped")
        << QByteArray("[Common]\nbrowserparam=\"--kiosk --window-size=1080,1920 http://127.0.0.1:8080/\"\n"
                      "browser=C:\\\\Chrome\\\\chrome.exe\nDevID=\"kiosk;hall-2\"\nserverUrl=@@host\n")
        << "Common"
        << QVariantMap{{"browserparam", "--kiosk --window-size=1080,1920 http://127.0.0.1:8080/"},
                       {"browser", "C:\\Chrome\\chrome.exe"}, {"DevID", "kiosk;hall-2"}, {"serverUrl", "@host"}};
}

void TestConfig::readGroup()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, group);
    QFETCH(QVariantMap, expected);
    IniFixture::writeIni(ini);
    QCOMPARE(readIniGroup(iniFilePath(), group), expected);
}

void TestConfig::readMissingFileGivesEmptyMap()
{
    IniFixture::removeIni();
    QVERIFY(readIniGroup(iniFilePath(), "Common").isEmpty());
    // Reading must not create the file as a side effect.
    QVERIFY(!QFile::exists(iniFilePath()));
}

void TestConfig::writeLeavesFileUntouched_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariantMap>("values");
    QTest::newRow("empty group") << QString() << QVariantMap{{"serverUrl", "x"}};
    QTest::newRow("white-space group") << QString("  \t") << QVariantMap{{"serverUrl", "x"}};
    QTest::newRow("empty map") << QString("Common") << QVariantMap{};
}

void TestConfig::writeLeavesFileUntouched()
{
    QFETCH(QString, group);
    QFETCH(QVariantMap, values);
    // The comment line and the blanks around the equals sign would not survive a plain rewrite of
    // the group, so comparing bytes shows whether the file was written at all.
    const QByteArray original("; operator's comment\n[Common]\nserverUrl = 10.0.0.5\n");
    IniFixture::writeIni(original);
    writeIniGroup(iniFilePath(), group, values);
    QCOMPARE(IniFixture::readIni(), original);
}

void TestConfig::writeSetsOnlyItsKeys()
{
    IniFixture::writeIni("[Common]\nserverUrl=10.0.0.5\nkeep=me\n[Log]\nlogDebug=false\n");
    // Names are trimmed, so "  DevID  " is stored as DevID. A blank name and a null value are
    // passed over without failing the save, and the bool false becomes the text "false".
    writeIniGroup(iniFilePath(), "Common",
                  QVariantMap{{"serverUrl", "10.0.0.9"}, {"  DevID  ", "3"}, {"   ", "skipped"},
                              {"nullValue", QVariant()}, {"ping", false}});
    QCOMPARE(readIniGroup(iniFilePath(), "Common"),
             (QVariantMap{{"serverUrl", "10.0.0.9"}, {"keep", "me"}, {"DevID", "3"}, {"ping", "false"}}));
    QCOMPARE(readIniGroup(iniFilePath(), "Log"), (QVariantMap{{"logDebug", "false"}}));
}

void TestConfig::nonAsciiValuesSurviveASave()
{
    const QString printer = QString::fromUtf8("Принтер талонов №2");
    const QString path = QString::fromUtf8("C:/Очередь/логи");
    IniFixture::writeIni(QString("[Printer]\nprinterName=%1\n[Log]\nlogPath=%2\n").arg(printer, path).toUtf8());
    // The save goes to a group the file does not have yet, so the Cyrillic lines of the other two
    // groups merely pass through it and must come out unchanged.
    writeIniGroup(iniFilePath(), "Common", QVariantMap{{"DevID", QString::fromUtf8("киоск-1")}});

    QCOMPARE(readIniGroup(iniFilePath(), "Printer").value("printerName").toString(), printer);
    QCOMPARE(readIniGroup(iniFilePath(), "Log").value("logPath").toString(), path);
    QCOMPARE(readIniGroup(iniFilePath(), "Common").value("DevID").toString(), QString::fromUtf8("киоск-1"));
    // The file stays readable as text in the same encoding for an operator's editor.
    QVERIFY(IniFixture::readIni().contains(printer.toUtf8()));
}

void TestConfig::undecodableValueIsLeftOutAndKeptInTheFile()
{
    // A serialised value whose element count is damaged: the toolkit's decoder gives up on it.
    const QByteArray damaged("[Common]\nserverUrl=10.0.0.5\nbrowser=@Variant(\\0\\0\\0\\v2\\0\\0\\0\\a)\n[Printer]\nprinterName=Q\n");
    IniFixture::writeIni(damaged);
    // The expected message has to be announced before the read that causes it; Qt Test fails the
    // test if it does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds a value that cannot be decoded; key \"browser\" ignored"));
    QCOMPARE(readIniGroup(iniFilePath(), "Common"), (QVariantMap{{"serverUrl", "10.0.0.5"}}));
    QVERIFY(writeIniGroup(iniFilePath(), "Common", QVariantMap{{"DevID", "3"}}));
    // The damaged line is copied byte for byte though its value could not be read, and the new key
    // lands after it, as the last key of the group.
    QCOMPARE(IniFixture::readIni(),
             QByteArray("[Common]\nserverUrl=10.0.0.5\nbrowser=@Variant(\\0\\0\\0\\v2\\0\\0\\0\\a)\nDevID=3\n[Printer]\nprinterName=Q\n"));
}

void TestConfig::toolkitWrittenValuesReadBack_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("commas and equals signs") << QVariant("--kiosk --window-size=1080,1920 http://127.0.0.1:8080/");
    QTest::newRow("semicolon") << QVariant("kiosk;hall-2");
    QTest::newRow("backslashes") << QVariant("C:\\Program Files\\Chrome\\chrome.exe");
    QTest::newRow("quotes") << QVariant("Зал \"Север\"");
    QTest::newRow("blanks at both ends") << QVariant("  padded  ");
    QTest::newRow("leading @") << QVariant("@kiosk");
    QTest::newRow("cyrillic") << QVariant(QString::fromUtf8("Принтер талонов №2"));
    QTest::newRow("boolean") << QVariant(true);
    QTest::newRow("number") << QVariant(8080);
    // The literal is split because "\xffa" would be read as one hexadecimal escape; the length is
    // given as 3 bytes.
    QTest::newRow("byte array") << QVariant(QByteArray("\x01\xff" "a", 3));
    QTest::newRow("rectangle") << QVariant(QRect(1, 2, 30, 40));
    QTest::newRow("serialised map") << QVariant(QVariantMap{{"a", 1}, {"b", "x,y"}});
}

void TestConfig::toolkitWrittenValuesReadBack()
{
    QFETCH(QVariant, value);
    IniFixture::removeIni();
    {
        // Exactly as the agent's earlier versions saved their settings.
        QSettings settings(iniFilePath(), QSettings::IniFormat);
        settings.setIniCodec(iniTextCodec());
        // The settings object is destroyed at the end of the block, and that writes the file;
        // without the block the reads below could come before the data.
        settings.setValue("Printer/printerName", value);
    }
    // A second QSettings supplies the expected value, so our reader is measured against the
    // toolkit's own reading of the same file.
    QSettings settings(iniFilePath(), QSettings::IniFormat);
    settings.setIniCodec(iniTextCodec());
    QVariant expected = settings.value("Printer/printerName");
    // The toolkit keeps the values it wrote for the life of the process; read from the file by
    // a later start, they are texts.
    if (expected.type() == QVariant::Bool || expected.type() == QVariant::Int)
        expected = expected.toString();
    const QVariant read = readIniGroup(iniFilePath(), "Printer").value("printerName");
    QVERIFY2(read == expected, qPrintable(QString("%1 read as %2").arg(QString::fromUtf8(IniFixture::readIni()), read.toString())));
    // Comparing variants converts between types, so the text "8080" would equal the number 8080;
    // the type is therefore checked separately.
    QCOMPARE(read.userType(), expected.userType());
}

void TestConfig::writeKeepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QByteArray>("expected");

    // Both keys are given, but serverUrl already has this value. Its line stays as typed, blanks
    // included, and only DevID changes from 1 to 7.
    QTest::newRow("Notepad file: only the changed line")
        << QByteArray("; kiosk of hall 2\r\n[Common]\r\nserverUrl = 10.0.0.5\r\n; the channel\r\nDevID=1\r\n\r\n"
                      "[Printer]\r\nprinterName=Kiosk\r\n")
        << "Common" << QVariantMap{{"DevID", "7"}, {"serverUrl", "10.0.0.5"}}
        << QByteArray("; kiosk of hall 2\r\n[Common]\r\nserverUrl = 10.0.0.5\r\n; the channel\r\nDevID=7\r\n\r\n"
                      "[Printer]\r\nprinterName=Kiosk\r\n");
    QTest::newRow("blanks around = stay, a value's own blanks go")
        << QByteArray("[Common]\nDevID  =  1   \nping=true\n") << "Common" << QVariantMap{{"DevID", "2"}}
        << QByteArray("[Common]\nDevID  =  2\nping=true\n");
    // The new line goes directly below DevID and above the comment, so that the comment stays next
    // to the header it describes. The last line of the file has no line end and does not gain one.
    QTest::newRow("a new key after the group's last key, in the file's line ends")
        << QByteArray("[Common]\r\nDevID=1\r\n; printer below\r\n[Printer]\r\nprinterName=Q") << "Common"
        << QVariantMap{{"serverPort", "9000"}}
        << QByteArray("[Common]\r\nDevID=1\r\nserverPort=9000\r\n; printer below\r\n[Printer]\r\nprinterName=Q");
    // The last line lacks a line end, so one is added first, then a blank line, then the header.
    // Without it the header would be glued to printerName=Q.
    QTest::newRow("a new group at the end")
        << QByteArray("[Printer]\nprinterName=Q") << "Common" << QVariantMap{{"DevID", "5"}}
        << QByteArray("[Printer]\nprinterName=Q\n\n[Common]\nDevID=5\n");
    // With nothing above the new group, no blank line is put before it.
    QTest::newRow("an empty file") << QByteArray() << "Common" << QVariantMap{{"DevID", "5"}}
                                   << QByteArray("[Common]\nDevID=5\n");
    // The file's own spelling of group and key is kept; adding serverUrl as a new line would leave
    // two lines for one setting, of which the old one wins on reading.
    QTest::newRow("a key in other case is rewritten where it stands")
        << QByteArray("[common]\r\nServerURL = old\r\n") << "Common" << QVariantMap{{"serverUrl", "new"}}
        << QByteArray("[common]\r\nServerURL = new\r\n");
    // Values are compared by meaning: yes equals true, 0 equals false, and the quoted "a,b" equals
    // a,b. So an unchanged form leaves the operator's way of writing alone.
    QTest::newRow("values of the same meaning are not rewritten")
        << QByteArray("[Common]\nping=yes\nuseSSL=0\nDevID = 1 \nbrowserparam=\"a,b\"\n") << "Common"
        << QVariantMap{{"ping", true}, {"useSSL", false}, {"DevID", "1"}, {"browserparam", "a,b"}}
        << QByteArray("[Common]\nping=yes\nuseSSL=0\nDevID = 1 \nbrowserparam=\"a,b\"\n");
    QTest::newRow("byte-order mark and Cyrillic")
        << QByteArray("\xEF\xBB\xBF[Printer]\r\nprinterName=Старый\r\n") << "Printer"
        << QVariantMap{{"printerName", QString::fromUtf8("Новый")}}
        << QByteArray("\xEF\xBB\xBF[Printer]\r\nprinterName=Новый\r\n");
    // These bytes are not valid UTF-8. Decoding the whole file and encoding it again would replace
    // them, so lines that are not changed have to be kept as bytes.
    QTest::newRow("undecodable bytes of other lines stay")
        << QByteArray("[Printer]\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\n[Common]\nDevID=1\n") << "Common"
        << QVariantMap{{"DevID", "2"}}
        << QByteArray("[Printer]\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\n[Common]\nDevID=2\n");
    QTest::newRow("commas and semicolons are written as they are")
        << QByteArray("[Common]\nDevID=1\n") << "Common"
        << QVariantMap{{"DevID", "kiosk;hall-2"}, {"browserparam", "--kiosk --window-size=1080,1920 http://x/"}}
        << QByteArray("[Common]\nDevID=kiosk;hall-2\nbrowserparam=--kiosk --window-size=1080,1920 http://x/\n");
    // Written plainly, the first value would lose its blanks and the second its enclosing quotes
    // when read, so they are quoted or escaped. C:\temp reads back as it is and stays plain. The
    // map is sorted, hence browser before serverUrl.
    QTest::newRow("a value that would not read back as it is gets the toolkit's form")
        << QByteArray("[Common]\nDevID=1\n") << "Common"
        << QVariantMap{{"DevID", "  padded "}, {"browser", "\"C:\\x\""}, {"serverUrl", "C:\\temp"}}
        << QByteArray("[Common]\nDevID=\"  padded \"\nbrowser=\\\"C:\\\\x\\\"\nserverUrl=C:\\temp\n");
}

void TestConfig::writeKeepsEveryOtherByte()
{
    QFETCH(QByteArray, original);
    QFETCH(QString, group);
    QFETCH(QVariantMap, values);
    QFETCH(QByteArray, expected);
    IniFixture::writeIni(original);
    QVERIFY(writeIniGroup(iniFilePath(), group, values));
    QCOMPARE(IniFixture::readIni(), expected);
    const QVariantMap read = readIniGroup(iniFilePath(), group);
    // Compared by meaning, not by text: a ping line left as yes still has to match the true that
    // was asked for.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QVERIFY2(sameIniValue(read.value(it.key()), it.value()), qPrintable(it.key()));
}

void TestConfig::keysInOtherCaseAndUnknownKeysAreWarnedAbout()
{
    // The unknown clearLogDay is warned about but still returned, so the warning takes nothing
    // away from the caller.
    IniFixture::writeIni("[LOG]\nLogDebug=false\nlogpath=/tmp/x\nclearLogDay=3\nlogPing=true\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("group \"Log\" key \"LogDebug\" read as \"logDebug\""));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("group \"Log\" key \"logpath\" read as \"logPath\""));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("group \"Log\" unknown key \"clearLogDay\" is not used"));
    QCOMPARE(readIniGroup(iniFilePath(), "Log"),
             (QVariantMap{{"logDebug", "false"}, {"logPath", "/tmp/x"}, {"clearLogDay", "3"}, {"logPing", "true"}}));
    // A group of its own (a printer profile) with the printer's keys.
    IniFixture::writeIni("[Kiosk]\nPrinterName=Q\n");
    // The message names the group as the caller asked for it, kiosk, not as the file spells it,
    // Kiosk.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("group \"kiosk\" key \"PrinterName\" read as \"printerName\""));
    // A profile's name can be anything, so the reader cannot know its keys by the group; the third
    // argument supplies the printer's keys to match spellings against.
    QCOMPARE(readIniGroup(iniFilePath(), "kiosk", iniGroupKeys("Printer")), (QVariantMap{{"printerName", "Q"}}));
}

void TestConfig::editorTextKeepsTheFilesConventions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("CRLF") << QByteArray("[Common]\r\nDevID=1\r\n") << "[Common]\nDevID=1\n";
    // The text ends without a line end, and the way back to bytes must not add one.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Printer]\nprinterName=Принтер") << "[Printer]\nprinterName=Принтер";
    QTest::newRow("LF") << QByteArray("[Common]\nDevID=1\n") << "[Common]\nDevID=1\n";
}

void TestConfig::editorTextKeepsTheFilesConventions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    IniFile ini;
    ini.setContent(bytes);
    QCOMPARE(ini.text(), text);
    // The same object has to do both steps: setContent takes note of the mark and the line ends
    // that encodeText puts back around plain text with \n.
    QCOMPARE(ini.encodeText(text), bytes);
}

void TestConfig::encodingFollowsTheContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("encoding"); // as the log names it
    QTest::addColumn<QString>("printerName");
    // What Notepad on Windows 10 and 11 writes by default.
    QTest::newRow("UTF-8 without a byte-order mark")
        << QByteArray("[Printer]\r\nprinterName=\xD0\xA2\xD0\xB0\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B\r\n") << true
        << "UTF-8 (no byte-order mark)" << QString::fromUtf8("Талоны");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[Printer]\nprinterName=\xE2\x84\x96" "2\n") << true
                                     << "UTF-8 (byte-order mark)" << QString::fromUtf8("№2");
    // ASCII bytes look the same in either encoding, so they are no evidence of UTF-8 and the flag
    // stays false.
    QTest::newRow("plain ASCII") << QByteArray("[Printer]\nprinterName=Kiosk\n") << false
                                 << "UTF-8, the system's encoding (plain ASCII)" << "Kiosk";
    // windows-1251 "Талоны": on Linux no letter of it can be read.
    QTest::newRow("windows-1251 bytes") << QByteArray("[Printer]\nprinterName=\xD2\xE0\xEB\xEE\xED\xFB\n") << false
                                        << "UTF-8, the system's encoding (not valid UTF-8)"
                                        << QString(6, QChar::ReplacementCharacter);
    // A sequence cut at the end of the file, and an overlong "/", are no UTF-8.
    QTest::newRow("cut multi-byte sequence at the end")
        << QByteArray("[Printer]\n;\nprinterName=\xD0\xA2\xD0") << false
        << "UTF-8, the system's encoding (not valid UTF-8)" << QString::fromUtf8("Т") + QChar(QChar::ReplacementCharacter);
    QTest::newRow("overlong encoding") << QByteArray("[Printer]\n;\n;\nprinterName=a\xC0\xAF" "b\n") << false
                                       << "UTF-8, the system's encoding (not valid UTF-8)"
                                       << QStringLiteral("a") + QString(2, QChar::ReplacementCharacter) + "b";
}

void TestConfig::encodingFollowsTheContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    QFETCH(QString, encoding);
    QFETCH(QString, printerName);
    // A file of its own per row: each warning is given once per process and file.
    QTemporaryDir dir;
    const QString path = dir.filePath("VortaDevService.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString shownPath = QDir::toNativeSeparators(path);
    // Set up before both reads of the file, by load and by readIniGroup, so the count covers the
    // two together and must still not pass one.
    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    IniFile ini;
    QVERIFY(ini.load(path));
    QCOMPARE(ini.isUtf8(), utf8);
    QCOMPARE(ini.encodingName(), encoding);
    QCOMPARE(readIniGroup(path, "Printer").value("printerName").toString(), printerName);
    // Bytes that are not UTF-8 are lost on a system whose encoding is UTF-8, and said so with
    // the first line that holds them (the printer name's line in each row).
    const bool lost = encoding.endsWith("(not valid UTF-8)");
    QCOMPARE(warned.count(), lost ? 1 : 0);
    if (lost) {
        const int line = bytes.left(bytes.indexOf("printerName")).count('\n') + 1;
        const QString text = warned.first().first().toString();
        QVERIFY2(text.contains(QStringLiteral("%1 is not valid UTF-8 (line %2 is the first").arg(shownPath).arg(line)),
                 qPrintable(text));
    }
}

void TestConfig::utf8WithoutMarkIsSavedInUtf8()
{
    // Notepad's file: CRLF, UTF-8, no byte-order mark; a save keeps all three.
    IniFixture::writeIni(QString::fromUtf8("; Киоск у входа\r\n[Common]\r\nDevID=Киоск-1\r\n").toUtf8());
    // One value is replaced and one key is new, both with Cyrillic text, so the detected encoding
    // has to serve both ways of writing.
    QVERIFY(writeIniGroup(iniFilePath(), "Common",
                          {{"DevID", QString::fromUtf8("Киоск-2")}, {"serverUrl", QString::fromUtf8("сервер.рф")}}));
    QCOMPARE(IniFixture::readIni(),
             QString::fromUtf8("; Киоск у входа\r\n[Common]\r\nDevID=Киоск-2\r\nserverUrl=сервер.рф\r\n").toUtf8());
    QCOMPARE(readIniGroup(iniFilePath(), "Common").value("DevID").toString(), QString::fromUtf8("Киоск-2"));
}

void TestConfig::fileAboveTheLimitIsRefused_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    // The limit itself is still allowed: 1048576 bytes are read, 1048577 are not.
    QTest::newRow("at the limit") << IniFile::MaxFileSize << true;
    QTest::newRow("one byte above") << IniFile::MaxFileSize + 1 << false;
    // A log written into the INI by mistake; sparse here, so only its size is real.
    QTest::newRow("100 MB") << qint64(100) * 1000 * 1000 << false;
}

void TestConfig::fileAboveTheLimitIsRefused()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    // The file begins with a valid DevID in every row, so an empty result for the large ones shows
    // that not even the readable beginning is used.
    const QByteArray head("[Common]\nDevID=7\n");
    IniFixture::writeIni(head);
    {
        QFile file(iniFilePath());
        // WriteOnly alone would truncate the file and lose the head just written.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(head.size()));
        // Comment lines up to the size (for the file that is read), or a hole (for those that are not).
        if (read) {
            // The filler consists of semicolons, broken by a line end at every 80th byte, so each
            // line of it is a comment and DevID remains the only setting.
            QByteArray padding(int(size - head.size()), ';');
            for (int i = 0; i + 80 < padding.size(); i += 80)
                padding[i + 79] = '\n';
            QCOMPARE(file.write(padding), qint64(padding.size()));
        } else {
            QVERIFY(file.resize(size));
        }
    }
    QCOMPARE(QFileInfo(iniFilePath()).size(), size);

    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    const QVariantMap common = readIniGroup(iniFilePath(), "Common");
    QCOMPARE(common.value("DevID").toString(), read ? QStringLiteral("7") : QString());
    // The other groups are read only to see whether they repeat the warning counted below.
    readIniGroup(iniFilePath(), "Printer");
    readIniGroup(iniFilePath(), "Log");
    if (read) {
        QCOMPARE(warned.count(), 0);
        return;
    }
    // One error however often the file is read, with the size and the limit.
    QCOMPARE(warned.count(), 1);
    const QString error = warned.first().first().toString();
    QVERIFY2(error.contains(QStringLiteral("is not read: it is %1 bytes, more than the limit of 1048576 bytes")
                                .arg(size)),
             qPrintable(error));
    QVERIFY(error.contains("the built-in defaults are used"));
    QVERIFY(Config::warnings().contains(error));

    // No save writes over it: neither the form's keys nor the raw text.
    QString reason;
    QVERIFY(!writeIniGroup(iniFilePath(), "Common", {{"DevID", "8"}}, &reason));
    QVERIFY2(reason.contains("more than the limit"), qPrintable(reason));
    // The new content is tiny and would fit; it is refused because of the size of the file it
    // would replace, so a large file put there by mistake is not lost.
    QVERIFY(!IniFile::writeAtomically(iniFilePath(), "[Common]\nDevID=9\n", &reason));
    QVERIFY2(reason.contains("the file is not replaced"), qPrintable(reason));
    // Size and beginning together show that neither refused save touched the file; comparing all
    // of 100 MB is not needed.
    QCOMPARE(QFileInfo(iniFilePath()).size(), size);
    QCOMPARE(IniFixture::readIni().left(head.size()), head);

    // Content that large handed over whole is not taken either.
    IniFile ini;
    // The limit holds for content given directly too, not only for a file on disk: the object
    // keeps a flag and offers no text.
    ini.setContent(QByteArray(int(IniFile::MaxFileSize + 1), 'x'));
    QVERIFY(ini.isOversized());
    QVERIFY(ini.text().isEmpty());
}

void TestConfig::saveThatWouldPassTheLimitIsRefused()
{
    // Exactly at the limit: a longer value would take it past.
    QByteArray bytes("[Common]\nDevID=7\n");
    // The head is 17 bytes and the final line end one, so 1048558 semicolons bring the file to
    // exactly 1048576 bytes.
    bytes += QByteArray(int(IniFile::MaxFileSize - bytes.size() - 1), ';') + '\n';
    IniFixture::writeIni(bytes);
    QString reason;
    // 8 takes the place of 7, so the size stays at the limit and the save goes through.
    QVERIFY(writeIniGroup(iniFilePath(), "Common", {{"DevID", "8"}}, &reason));
    // 17 is one byte longer than 8 and would make 1048577 bytes. The save is refused as a whole,
    // which is why the read below still finds 8.
    QVERIFY(!writeIniGroup(iniFilePath(), "Common", {{"DevID", "17"}}, &reason));
    QVERIFY2(reason.contains("more than the limit of 1048576 bytes"), qPrintable(reason));
    QCOMPARE(readIniGroup(iniFilePath(), "Common").value("DevID").toString(), QStringLiteral("8"));
}

void TestConfig::pathThatIsNoPlainFileIsRefused()
{
    // A FIFO would hold the start-up in open() for ever; a folder reads as nothing.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.ini");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(QDir().mkpath(dir.filePath("folder.ini")));
    // Load, group read and save are each tried on both paths; a check missing in one of them could
    // block on the FIFO or replace the entry.
    for (const QString &path : {fifo, dir.filePath("folder.ini")}) {
        QString reason;
        IniFile ini;
        QVERIFY(!ini.load(path, &reason));
        QCOMPARE(reason, QStringLiteral("it is not a plain file"));
        QVERIFY(readIniGroup(path, "Common").isEmpty());
        QVERIFY(!IniFile::writeAtomically(path, "[Common]\n", &reason));
        // After the refused save the FIFO and the folder are still what they were: they exist and
        // no plain file has taken their place.
        QVERIFY(QFileInfo(path).exists() && !QFileInfo(path).isFile());
    }
}

void TestConfig::repeatedWarningsAreCappedWithACount()
{
    QByteArray bytes("[Common]\nDevID=1\n");
    for (int i = 0; i < 1000; ++i)
        bytes += "unknownKey" + QByteArray::number(i) + "=x\n";
    bytes += "SERVERURL=x\n"; // a known key in another case: a warning of its own kind
    // Seven more names, serverUrl_ up to seven underscores: close to a known key but not equal to
    // it in any case, so they count as unknown and bring the total to 1007.
    for (int i = 1; i <= 7; ++i)
        bytes += "serverUrl" + QByteArray(i, '_') + "=x\n";
    IniFixture::writeIni(bytes);

    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    const QVariantMap common = readIniGroup(iniFilePath(), "Common");
    QCOMPARE(common.value("DevID").toString(), QStringLiteral("1"));
    QStringList texts;
    for (const QList<QVariant> &arguments : qAsConst(warned))
        texts << arguments.first().toString();
    // The case warning, the first five of the 1007 unknown keys, then their count.
    QCOMPARE(texts.size(), ConfigWarnings::MaxPerKind + 2);
    QCOMPARE(texts.filter("key \"SERVERURL\" read as \"serverUrl\"").size(), 1);
    QCOMPARE(texts.filter("\" is not used").size(), ConfigWarnings::MaxPerKind);
    // The count comes last, once the whole group has been gone through: 1007 less the five listed
    // leaves 1002.
    QCOMPARE(texts.last(), QStringLiteral("1002 more of this kind not listed: unknown keys in group \"Common\""));
    // Read again (the printer manager, the window): nothing new.
    readIniGroup(iniFilePath(), "Common");
    QCOMPARE(warned.count(), ConfigWarnings::MaxPerKind + 2);
}

void TestConfig::keyWrittenTwiceIsWarnedAboutOnce_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("warning"); // after the file's name; empty: none

    QTest::newRow("DevID=1 then DevID=2")
        << QByteArray("[Common]\nDevID=1\nDevID=2\n") << "DevID" << "1"
        << " group \"Common\" key \"DevID\" is written 2 times, on line 2 (\"DevID\"), line 3 (\"DevID\"): the "
           "value of line 2 is used, the others are ignored";
    // The first line wins even with an empty value, so the address typed further down has no
    // effect. The warning names both spellings, which lets the operator find the line that hides
    // the other.
    QTest::newRow("serverUrl= and ServerURL=, CRLF")
        << QByteArray("; kiosk\r\n[Common]\r\nserverUrl=\r\nping=false\r\nServerURL=10.0.0.5\r\n") << "serverUrl" << ""
        << " group \"Common\" key \"serverUrl\" is written 2 times, on line 3 (\"serverUrl\"), line 5 (\"ServerURL\"): "
           "the value of line 3 is used, the others are ignored";
    // The headers differ in case but open the same group, so the repeat is found across the [Log]
    // group between them; line numbers count from the top of the file.
    QTest::newRow("the group headed twice")
        << QByteArray("[Common]\nDevID=1\n[Log]\nlogDebug=true\n[common]\ndevid=2\n") << "DevID" << "1"
        << " group \"Common\" key \"DevID\" is written 2 times, on line 2 (\"DevID\"), line 6 (\"devid\"): the "
           "value of line 2 is used, the others are ignored";
    QByteArray many("[Common]\n");
    for (int i = 0; i < 1000; ++i)
        many += "DevID=" + QByteArray::number(i) + "\n";
    QTest::newRow("a thousand times names five")
        << many << "DevID" << "0"
        << " group \"Common\" key \"DevID\" is written 1000 times, on line 2 (\"DevID\"), line 3 (\"DevID\"), line 4 "
           "(\"DevID\"), line 5 (\"DevID\"), line 6 (\"DevID\"), and 995 more: the value of line 2 is used, the others "
           "are ignored";
    // Repeats are looked for within one group; DevID under [Printer] has nothing to do with the
    // one under [Common].
    QTest::newRow("the same key in two groups is no repeat")
        << QByteArray("[Common]\nDevID=1\n[Printer]\nDevID=2\n") << "DevID" << "1" << "";
}

void TestConfig::keyWrittenTwiceIsWarnedAboutOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, warning);
    // A file of its own per row: each warning is given once per process and file.
    QTemporaryDir dir;
    const QString path = dir.filePath("VortaDevService.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    QCOMPARE(readIniGroup(path, "Common").value(key).toString(), value);
    QStringList texts;
    for (const QList<QVariant> &arguments : qAsConst(warned))
        texts << arguments.first().toString();
    // Warnings of other kinds may come from the same read, so the repeats are picked out by their
    // wording before they are counted.
    const QStringList repeats = texts.filter(" times, on line ");
    if (warning.isEmpty()) {
        QVERIFY2(repeats.isEmpty(), qPrintable(repeats.join('\n')));
        return;
    }
    QCOMPARE(repeats.size(), 1);
    QString fileName;
    // Streams the path through QDebug to get the quoting the log uses; the blank QDebug adds after
    // it is trimmed off. The temporary ends with the statement, so the text is complete on the
    // next line.
    QDebug(&fileName) << path;
    QCOMPARE(repeats.first(), QStringLiteral("settings file :  %1 ").arg(fileName.trimmed()) + warning);
    // Read again (the printer manager, the window): said once.
    readIniGroup(path, "Common");
    // The list of texts was taken before the second read, so equal counts mean that it added
    // nothing.
    QCOMPARE(warned.count(), texts.size());
}

void TestConfig::warningsKeptForTheWindowAreBounded()
{
    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    // Each text is different, so none is dropped as a repeat, and 60 of them pass the limit of 50
    // even if the list was empty before.
    for (int i = 0; i < 60; ++i)
        ConfigWarnings::instance()->warn(QStringLiteral("kept %1").arg(i), QStringLiteral("показано %1").arg(i));
    // Each logged, the window's list stops at 50 with the first ones.
    QCOMPARE(warned.count(), 60);
    QCOMPARE(Config::warnings().size(), 50);
    QVERIFY(!Config::warnings().contains("kept 59"));
    const QStringList shown = ConfigWarnings::instance()->shownWarnings();
    QCOMPARE(shown.size(), 50);
    // Earlier tests may have left entries, so which warning comes last is not fixed: after ten
    // others it would be "kept 39". Its number is taken from the log's list, and the window's list
    // has to end with the same one.
    QCOMPARE(shown.at(shown.size() - 1), Config::warnings().last().replace("kept", "показано"));
}

// The guiless main creates only a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
