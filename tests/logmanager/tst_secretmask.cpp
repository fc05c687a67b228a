// Passwords as log lines and the support bundle show them: addresses anywhere in a text, keys
// whose name holds "pass", and the settings file's bytes in either of its encodings.
#include "secretmask.h"

#include <QTextCodec>
#include <QtTest>

class TestSecretMask : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void settingsMap();
    void fileBytes_data();
    void fileBytes();
};

void TestSecretMask::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("server address without a scheme") << "kiosk:s3cret@10.0.0.5" << "kiosk:***@10.0.0.5";
    QTest::newRow("address with a path") << "wss://kiosk:s3cret@queue.example:8443/x?y=1"
                                         << "wss://kiosk:***@queue.example:8443/x?y=1";
    QTest::newRow("password holding @ and :") << "ws://u:p@ss:w@host/" << "ws://u:***@host/";
    QTest::newRow("browser parameters with two addresses")
        << "--kiosk --app=https://front:pw1@front.example/start --proxy-server=http://px:pw2@10.0.0.1:3128"
        << "--kiosk --app=https://front:***@front.example/start --proxy-server=http://px:***@10.0.0.1:3128";
    QTest::newRow("quoted address in parameters") << "--app=\"https://a:b@h\" --x" << "--app=\"https://a:***@h\" --x";
    QTest::newRow("option value without a scheme") << "--kiosk --proxy-server=px:pw2@10.0.0.1:3128"
                                                   << "--kiosk --proxy-server=px:***@10.0.0.1:3128";
    QTest::newRow("user without a password") << "https://user@host/" << "https://user@host/";
    QTest::newRow("port but no user") << "--kiosk http://127.0.0.1:8080/a@b" << "--kiosk http://127.0.0.1:8080/a@b";
    QTest::newRow("mail address in a path stays") << "http://host/u:x@y" << "http://host/u:x@y";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("file address") << "file:///tmp/a:b@c" << "file:///tmp/a:b@c";
}

void TestSecretMask::addresses()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(withoutPassword(text), expected);
    // Masking twice changes nothing more.
    QCOMPARE(withoutPassword(withoutPassword(text)), expected);
}

void TestSecretMask::settingsMap()
{
    const QVariantMap settings{{"serverUrl", "kiosk:s3cret@10.0.0.5"},
                               {"browserparam", "--app=https://f:pw@front/"},
                               {"proxyPassword", "hunter2"},
                               {"sub/PASSWORD", QStringList{"a", "b"}},
                               {"emptyPass", "  "},
                               {"serverPort", 8080},
                               {"useSSL", true},
                               {"printerName", QString::fromUtf8("Талоны")}};
    const QVariantMap masked = maskedSettings(settings);
    QCOMPARE(masked.keys(), settings.keys());
    QCOMPARE(masked.value("serverUrl").toString(), QStringLiteral("kiosk:***@10.0.0.5"));
    QCOMPARE(masked.value("browserparam").toString(), QStringLiteral("--app=https://f:***@front/"));
    QCOMPARE(masked.value("proxyPassword").toString(), QStringLiteral("***"));
    QCOMPARE(masked.value("sub/PASSWORD").toStringList(), (QStringList{"***", "***"}));
    QCOMPARE(masked.value("emptyPass"), settings.value("emptyPass"));
    QCOMPARE(masked.value("serverPort"), QVariant(8080));
    QCOMPARE(masked.value("useSSL"), QVariant(true));
    QCOMPARE(masked.value("printerName"), settings.value("printerName"));
    // The map as the debug stream writes it, as the log line has it.
    QString line;
    QDebug(&line) << masked;
    QVERIFY(!line.contains("s3cret") && !line.contains("hunter2") && !line.contains(":pw@"));
}

void TestSecretMask::fileBytes_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("windows-1251, as the Windows setup writes it") << QByteArray("windows-1251");
    QTest::newRow("UTF-8, as Notepad writes it") << QByteArray("UTF-8");
}

void TestSecretMask::fileBytes()
{
    QFETCH(QByteArray, codec);
    QTextCodec *textCodec = QTextCodec::codecForName(codec);
    QVERIFY(textCodec);
    const QString text = QString::fromUtf8("; Киоск у входа\r\n[Common]\r\nserverUrl=оператор:пароль@10.0.0.5\r\n"
                                           "[Printer]\r\nprinterName=Талоны №1 — зал\r\nПароль_pass=секрет\r\n"
                                           "password = …\r\n");
    const QString expected = QString::fromUtf8("; Киоск у входа\r\n[Common]\r\nserverUrl=оператор:***@10.0.0.5\r\n"
                                               "[Printer]\r\nprinterName=Талоны №1 — зал\r\nПароль_pass=***\r\n"
                                               "password =***\r\n");
    // "…" is the single byte 0x85 in windows-1251, which as a Latin-1 character counts as a blank.
    const QByteArray masked = maskedSettingsBytes(textCodec->fromUnicode(text));
    QCOMPARE(masked, textCodec->fromUnicode(expected));
    QCOMPARE(textCodec->toUnicode(masked), expected);
}

QTEST_GUILESS_MAIN(TestSecretMask)
#include "tst_secretmask.moc"
