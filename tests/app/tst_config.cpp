// INI location and the group reader and writer.
#include "config.h"
#include "inifixture.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void iniPathIsComputedOnceAcrossThreads();
    void iniPathLiesUnderTheSystemConfigFolder();
    void readGroup_data();
    void readGroup();
    void readMissingFileGivesEmptyMap();
    void writeLeavesFileUntouched_data();
    void writeLeavesFileUntouched();
    void writeSetsOnlyItsKeys();
    void nonAsciiValuesSurviveASave();
    void undecodableValueReadsAsEmptyAndIsNotRewritten();
};

void TestConfig::iniPathIsComputedOnceAcrossThreads()
{
    // The first calls of the process race each other here.
    std::vector<QString> results(16);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = iniFilePath(); });
    for (auto &thread : threads)
        thread.join();
    for (const QString &result : results)
        QCOMPARE(result, results.front());
    QCOMPARE(iniFilePath(), results.front());
}

void TestConfig::iniPathLiesUnderTheSystemConfigFolder()
{
    QVERIFY2(IniFixture::pathIsPrivate(), qPrintable(iniFilePath()));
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
    QTest::newRow("sub-group keys are named sub/key")
        << QByteArray("[Printer]\nprinterType=typical\nmargins\\left=3\n") << "Printer"
        << QVariantMap{{"printerType", "typical"}, {"margins/left", "3"}};
    QTest::newRow("missing group") << QByteArray("[Common]\na=1\n") << "Printer" << QVariantMap{};
    QTest::newRow("garbage reads as empty") << QByteArray("\x01\x02\xff\xfe=\n[[[\n", 10) << "Common" << QVariantMap{};
    QTest::newRow("line without equals is skipped")
        << QByteArray("[Common]\nnot a setting\nserverPort=abc\n") << "Common" << QVariantMap{{"serverPort", "abc"}};
    QTest::newRow("cyrillic value")
        << QByteArray("[Printer]\nprinterName=Принтер талонов\n") << "Printer"
        << QVariantMap{{"printerName", QString::fromUtf8("Принтер талонов")}};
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
    const QByteArray original("; operator's comment\n[Common]\nserverUrl = 10.0.0.5\n");
    IniFixture::writeIni(original);
    writeIniGroup(iniFilePath(), group, values);
    QCOMPARE(IniFixture::readIni(), original);
}

void TestConfig::writeSetsOnlyItsKeys()
{
    IniFixture::writeIni("[Common]\nserverUrl=10.0.0.5\nkeep=me\n[Log]\nlogDebug=false\n");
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
    writeIniGroup(iniFilePath(), "Common", QVariantMap{{"DevID", QString::fromUtf8("киоск-1")}});

    QCOMPARE(readIniGroup(iniFilePath(), "Printer").value("printerName").toString(), printer);
    QCOMPARE(readIniGroup(iniFilePath(), "Log").value("logPath").toString(), path);
    QCOMPARE(readIniGroup(iniFilePath(), "Common").value("DevID").toString(), QString::fromUtf8("киоск-1"));
    // The file stays readable as text in the same encoding for an operator's editor.
    QVERIFY(IniFixture::readIni().contains(printer.toUtf8()));
}

void TestConfig::undecodableValueReadsAsEmptyAndIsNotRewritten()
{
    // A serialised value whose element count is damaged: the toolkit's decoder gives up on it.
    const QByteArray damaged("[Common]\nserverUrl=10.0.0.5\nse=@Variant(\\0\\0\\0\\v2\\0\\0\\0\\x7)\n[Printer]\nprinterName=Q\n");
    IniFixture::writeIni(damaged);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds a value that cannot be decoded; file ignored"));
    QCOMPARE(readIniGroup(iniFilePath(), "Common"), QVariantMap{});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("holds a value that cannot be decoded; file ignored"));
    writeIniGroup(iniFilePath(), "Common", QVariantMap{{"DevID", "3"}});
    QCOMPARE(IniFixture::readIni(), damaged);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
