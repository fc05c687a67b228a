// The support bundle without a window: passwords hidden in the settings text, the zip read back
// by unzip, and which daily logs go in.
#include "sampleticket.h"
#include "supportbundle.h"

#include <QProcess>
#include <QTextCodec>
#include <QTemporaryDir>
#include <QtTest>

// Checks the support bundle from its text masking up to the finished zip, and the sample ticket's
// width and HTML. Slots ending in _data fill a table, and QTest runs the slot of the same name
// once per row. Masking, the choice of entries and the settings file's encoding are checked on
// values in memory, while the zip tests hand the written file to the external unzip program, so
// that the writer is not judged by its own reader. Tests that need files make their own temporary
// folder, so no slot depends on another having run.
class TestSupportBundle : public QObject
{
    Q_OBJECT

private slots:
    void masked_data();
    void masked();
    void zipReadsBack();
    void entries();
    void agentBundle_data();
    void agentBundle();
    void settingsFileKeepsItsEncoding_data();
    void settingsFileKeepsItsEncoding();
    void sampleTicket_data();
    void sampleTicket();

private:
    // Runs unzip from the PATH and returns what it printed. Error output is merged in, so a
    // complaint from unzip would also show up as a difference in the compared bytes. A missing
    // program, a timeout after 20 s, a crash or a non-zero exit code all set ok to false.
    static QByteArray unzip(const QStringList &arguments, bool *ok)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("unzip"), arguments);
        *ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        // readAll() empties the buffer for the warning, so after a failure the function returns an
        // empty array. For an entry that is itself empty only ok tells the two cases apart.
        if (!*ok)
            qWarning() << "unzip" << arguments << process.readAll() << process.errorString()
                       << "(install the Debian package unzip)";
        return process.readAllStandardOutput();
    }
};

void TestSupportBundle::masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("address with a password") << "[Common]\nserverUrl=ws://kiosk:s3cret@queue.example/x\n"
                                             << "[Common]\nserverUrl=ws://kiosk:***@queue.example/x\n";
    QTest::newRow("host with user and password, no scheme") << "serverUrl=kiosk:s3cret@10.0.0.1\n"
                                                            << "serverUrl=kiosk:***@10.0.0.1\n";
    // The key is matched whatever its case, and the blank before the value goes with the value:
    // "Password = hunter2" becomes "Password =***".
    QTest::newRow("password key, CRLF kept") << "[Proxy]\r\nPassword = hunter2\r\nuser=me\r\n"
                                             << "[Proxy]\r\nPassword =***\r\nuser=me\r\n";
    // The address here has a colon before its port but no "@", so 8080 must not be taken for a
    // password.
    QTest::newRow("comments and plain values untouched")
        << "; password=visible in a comment\nDevID=7\nbrowserparam=--kiosk http://127.0.0.1:8080/\n"
        << "; password=visible in a comment\nDevID=7\nbrowserparam=--kiosk http://127.0.0.1:8080/\n";
    // An empty value gets no asterisks, so the bundle still shows that no password was set.
    QTest::newRow("empty password stays empty") << "password=\n" << "password=\n";
}

void TestSupportBundle::masked()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(maskedSettingsText(text), expected);
}

void TestSupportBundle::zipReadsBack()
{
    QTemporaryDir dir;
    QByteArray binary;
    // 251 is prime, so the bytes run through all values 0 to 250 before repeating: 0, 138, 25 and
    // so on. That covers zero bytes and bytes above 127, which text handling would damage.
    for (int i = 0; i < 70000; ++i)
        binary.append(char((i * 7919) % 251));
    // One log line is 28 bytes in UTF-8, so the log is 14000 bytes and all entries together 84000.
    // Stored uncompressed they would break the limit of 75000 checked below.
    const ZipEntries entries{{"logs/2026-12-31-VortaDevService.log", QByteArray("строка журнала\n").repeated(500)},
                             {"empty.txt", QByteArray()},
                             {"binary.bin", binary}};
    const QString path = dir.filePath("bundle.zip");
    QString error;
    QVERIFY2(writeZip(path, entries, &error), qPrintable(error));
    bool ok = false;
    unzip({"-tq", path}, &ok); // checks every entry's CRC
    QVERIFY(ok);
    for (const auto &entry : entries) {
        QCOMPARE(unzip({"-p", path, entry.first}, &ok), entry.second);
        QVERIFY(ok);
    }
    // Deflated: the repetitive log shrinks.
    QVERIFY(QFileInfo(path).size() < binary.size() + 5000);

    // A missing parent folder is not created: the call has to return false and give a reason.
    QVERIFY(!writeZip(dir.filePath("no/such/folder/bundle.zip"), entries, &error));
    QVERIFY(!error.isEmpty());
}

void TestSupportBundle::entries()
{
    QTemporaryDir dir;
    const QDate today(2026, 12, 31);
    // QVERIFY in a lambda leaves only the lambda, so after a failed open the test goes on, already
    // marked as failed. The file is closed when the lambda ends, before anything reads it.
    const auto write = [&](const QString &name, const QByteArray &content) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    // The window is seven days with today included: from the 31st, the 25th still goes in and the
    // 24th does not. All files are written at the same moment, so only the date in the name can
    // decide.
    write("2026-12-31-VortaDevService.log", "today");
    write("2026-12-25-VortaDevService.log", "six days ago");
    write("2026-12-24-VortaDevService.log", "seven days ago");
    write("2026-12-30-Other.log", "another program");
    write("VortaDevService.ini", "[Common]\nserverUrl=u:p@host\n");

    SupportBundleInput input;
    input.logFolder = dir.path();
    input.logFileName = "VortaDevService";
    input.today = today;
    input.settingsPath = dir.filePath("VortaDevService.ini");
    input.version = "VortaDevService 1.2.3";
    input.printers = QStringList{"Alpha", "Beta"};
    input.defaultPrinter = "Beta";
    input.ports = QStringList{"/dev/ttyS0\tttyS0\t"};
    // The map sorts by name, so the comparison does not depend on the order in which entries are
    // produced. Capitals sort before small letters, which puts the .ini first.
    QMap<QString, QByteArray> got;
    for (const auto &entry : supportBundleEntries(input))
        got.insert(entry.first, entry.second);
    QCOMPARE(got.keys(), (QStringList{"VortaDevService.ini", "logs/2026-12-25-VortaDevService.log",
                                      "logs/2026-12-31-VortaDevService.log", "ports.txt", "printers.txt",
                                      "version.txt"}));
    QCOMPARE(got.value("VortaDevService.ini"), QByteArray("[Common]\nserverUrl=u:***@host\n"));
    QCOMPARE(got.value("printers.txt"), QByteArray("Alpha\nBeta (по умолчанию)\n"));
    QCOMPARE(got.value("version.txt"), QByteArray("VortaDevService 1.2.3\n"));
}

// The agent's bundle by its one writer: named by device and time, the spooler's last answer or
// a note that it has not answered, and a folder it cannot write into.
void TestSupportBundle::agentBundle_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QByteArray>("printers");
    QTest::newRow("spooler answered") << true << true << QByteArray("Alpha (по умолчанию)\nBeta\n");
    QTest::newRow("spooler not answered yet")
        << false << true << QString("(диспетчер печати ещё не ответил на запрос списка очередей)\n").toUtf8();
    QTest::newRow("folder not writable") << true << false << QByteArray();
}

void TestSupportBundle::agentBundle()
{
    QFETCH(bool, answered);
    QFETCH(bool, writable);
    QFETCH(QByteArray, printers);
    QTemporaryDir dir;
    const QStringList queues{"Alpha", "Beta"};
    // A null list means the spooler has not answered yet, which differs from an answer with no
    // queues. The settings file named here does not exist, and the bundle must be written all the
    // same.
    const SupportBundle bundle(dir.path(), "VortaDevService", dir.filePath("none.ini"), answered ? &queues : nullptr,
                               "Alpha");
    const QString folder = writable ? dir.path() : dir.filePath("no/such/folder");
    QString path;
    QString error;
    QCOMPARE(bundle.save(folder, "31", &path, &error), writable);
    // The path is filled in even when saving fails, so name and folder are checked for every row.
    // A matching name is VortaDevService-support-31-20261231-180509.zip.
    QVERIFY2(QRegularExpression("^VortaDevService-support-31-\\d{8}-\\d{6}\\.zip$").match(QFileInfo(path).fileName()).hasMatch(),
             qPrintable(path));
    QCOMPARE(QFileInfo(path).path(), folder);
    QCOMPARE(QFile::exists(path), writable);
    QCOMPARE(error.isEmpty(), writable);
    if (!writable)
        return;
    bool ok = false;
    QCOMPARE(unzip({"-p", path, "printers.txt"}, &ok), printers);
    QVERIFY(ok);
    QVERIFY(unzip({"-p", path, "version.txt"}, &ok).contains(QByteArray("Qt ") + qVersion()));
}

void TestSupportBundle::settingsFileKeepsItsEncoding_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::newRow("windows-1251, as the Windows setup writes it") << QByteArray("windows-1251");
    QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("UTF-8");
}

void TestSupportBundle::settingsFileKeepsItsEncoding()
{
    QFETCH(QByteArray, codec);
    QTextCodec *textCodec = QTextCodec::codecForName(codec);
    // The mark is put before both the input and the expected bytes, so losing it in the bundle
    // fails the comparison.
    const QByteArray bom = codec == "UTF-8" ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    const QString text = QString::fromUtf8("[Printer]\r\nprinterName=Талоны зал №2\r\nSettings=Профиль\r\n"
                                           "[Common]\r\nserverUrl=кассир:пароль@10.0.0.5\r\n");
    QTemporaryDir dir;
    QFile ini(dir.filePath("VortaDevService.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(bom + textCodec->fromUnicode(text));
    // Closing flushes the text to disk; the bundle code opens the file by its path and could
    // otherwise read it incomplete.
    ini.close();

    SupportBundleInput input;
    input.logFolder = dir.path();
    input.logFileName = "VortaDevService";
    input.today = QDate(2026, 12, 31);
    input.settingsPath = ini.fileName();
    QByteArray bundled;
    for (const auto &entry : supportBundleEntries(input)) {
        if (entry.first == "VortaDevService.ini")
            bundled = entry.second;
    }
    // Only the password differs from the input, so line ends, the other Cyrillic values and the
    // user name must come back byte for byte in the same encoding.
    QString expected = text;
    expected.replace(QString::fromUtf8("пароль@"), QStringLiteral("***@"));
    QCOMPARE(bundled, bom + textCodec->fromUnicode(expected));
    QVERIFY(!textCodec->toUnicode(bundled).contains(QChar::ReplacementCharacter));
}

void TestSupportBundle::sampleTicket_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("customWidth");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("numberSize");
    // The fixed 58 mm wins over the configured 80, and the ticket number takes the smaller font.
    QTest::newRow("vexo58 is 58 mm whatever the width says") << "vexo" << "80" << 58.0 << "font-size:28pt";
    QTest::newRow("vexo80") << "vexo80" << "" << 80.0 << "font-size:36pt";
    // The width is typed with a decimal comma and must still be read as 57.5.
    QTest::newRow("spooler printer with a 57,5 mm roll") << "custom" << "57,5" << 57.5 << "font-size:28pt";
    QTest::newRow("spooler printer without a width") << "typical" << "" << 80.0 << "font-size:36pt";
}

void TestSupportBundle::sampleTicket()
{
    QFETCH(QString, kind);
    QFETCH(QString, customWidth);
    QFETCH(double, width);
    QFETCH(QString, numberSize);
    QCOMPARE(sampleTicketWidthMm(kind, customWidth), width);
    // The angle brackets in the device name must come out escaped, and the time checks that single
    // digits are padded: 5 and 9 become 05 and 09.
    const QString html = sampleTicketHtml("<7>", width, QDateTime(QDate(2026, 12, 31), QTime(18, 5, 9)));
    QVERIFY(html.contains("31.12.2026 18:05:09"));
    QVERIFY(html.contains("Устройство: &lt;7&gt;"));
    QVERIFY(html.contains("Ёё Йй Щщ"));
    // Searching for the size together with the number's markup proves that this font size belongs
    // to the ticket number and not to some other text.
    QVERIFY(html.contains(numberSize + "\"><b>А001</b>"));
}

QTEST_MAIN(TestSupportBundle)
#include "tst_supportbundle.moc"
