// The echo server against pages in headless Chromium: one served from http://127.0.0.1,
// one opened from a file, both connected at the same time.
#include "localserverforfront.h"
#include "testtime.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Runs a Node script that drives Chromium against a LocalServerForFront living in this process, a
// single time in initTestCase, and checks the stored results afterwards. The script's JSON report,
// the debug lines captured meanwhile and the last client count go into members, because the server
// itself is gone when initTestCase returns. The data function takes the HTTP port from that
// report, so it depends on initTestCase having finished; no row starts a browser of its own.
QStringList g_debugLines;
QtMessageHandler g_previousHandler = nullptr;

// Debug messages are kept here and not passed on; other types go to the handler that was installed
// before, or nowhere if there was none.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        g_debugLines << message;
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QString chromiumPath()
{
    // An unset variable reads as an empty string, so unset and empty both give the default path.
    const QString fromEnv = qEnvironmentVariable("VDS_CHROMIUM");
    return fromEnv.isEmpty() ? QStringLiteral("/usr/bin/chromium") : fromEnv;
}

} // namespace

class TestLocalServerForFrontBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pagesOfBothKindsGetTheirOwnEcho_data();
    void pagesOfBothKindsGetTheirOwnEcho();

private:
    QString m_node;
    QJsonObject m_run;
    QStringList m_runLog;
    // -1 is no possible count, so a value that was never stored cannot pass for the expected 0.
    int m_clientsAfterRun = -1;
};

void TestLocalServerForFrontBrowser::initTestCase()
{
    m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!m_node.isEmpty(), "node is missing: apt-get install nodejs (tools/install-deps test)");
    const QString playwright =
        QStringLiteral(VDS_SOURCE_DIR "/tests/node_modules/playwright-core/package.json");
    QVERIFY2(QFileInfo::exists(playwright),
             "tests/node_modules/playwright-core is missing: run tools/install-deps test "
             "(npm ci in tests/)");
    QVERIFY2(QFileInfo(chromiumPath()).isExecutable(),
             qPrintable(QStringLiteral("no Chromium at %1: apt-get install chromium "
                                       "(tools/install-deps test) or set VDS_CHROMIUM")
                            .arg(chromiumPath())));

    // Installed before the server is built, so its debug lines are captured from the start.
    g_previousHandler = qInstallMessageHandler(captureMessages);

    // One browser run serves every row: both pages talk to the server at the same time.
    LocalServerForFront server(nullptr, 0);
    QVERIFY(server.isListening());

    QProcess driver;
    driver.setProgram(m_node);
    // The port is asked from the running server and handed to the script, so no fixed number is
    // needed here.
    driver.setArguments({QStringLiteral(VDS_SOURCE_DIR "/tests/node/browser-echo.js"),
                         QStringLiteral("--ws-port"), QString::number(server.port()),
                         QStringLiteral("--page"),
                         QStringLiteral(VDS_SOURCE_DIR "/tests/app/pages/echo.html"),
                         QStringLiteral("--chromium"), chromiumPath()});
    driver.start();
    QVERIFY2(driver.waitForStarted(10000), qPrintable(driver.errorString()));
    // The server lives on this thread, so the event loop must run while the browser works.
    QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, TestTime::scaled(90000));
    const QByteArray out = driver.readAllStandardOutput();
    const QByteArray err = driver.readAllStandardError();
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0,
             qPrintable(QStringLiteral("browser driver failed (%1): %2")
                            .arg(driver.exitCode())
                            .arg(QString::fromLocal8Bit(err))));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(out.trimmed(), &parseError);
    QVERIFY2(parseError.error == QJsonParseError::NoError, out.constData());
    // JSON that is valid but no object gives an empty m_run; the rows then fail with "no such
    // page".
    m_run = doc.object();

    // The browser has closed its connections; the server's list follows.
    QTRY_COMPARE(server.clientCount(), 0);
    m_clientsAfterRun = server.clientCount();
    // Copied now, so lines logged later, such as during the server's destruction, stay out of it.
    m_runLog = g_debugLines;
}

void TestLocalServerForFrontBrowser::pagesOfBothKindsGetTheirOwnEcho_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("origin");

    const int httpPort = m_run.value("httpPort").toInt();
    QTest::newRow("page served from http://127.0.0.1")
        << QStringLiteral("http") << QStringLiteral("http://127.0.0.1:%1").arg(httpPort);
    // Chromium gives a page opened from a file an opaque origin, sent as the word "null".
    QTest::newRow("page opened from a file") << QStringLiteral("file") << QStringLiteral("null");
}

void TestLocalServerForFrontBrowser::pagesOfBothKindsGetTheirOwnEcho()
{
    QFETCH(QString, name);
    QFETCH(QString, origin);

    QJsonObject page;
    for (const QJsonValue &v : m_run.value("pages").toArray()) {
        if (v.toObject().value("name").toString() == name)
            page = v.toObject();
    }
    QVERIFY2(!page.isEmpty(), "the driver reported no such page");
    QCOMPARE(page.value("origin").toString(), origin);
    // A missing key is undefined, not null, so the report must carry "error" explicitly as null.
    QVERIFY2(page.value("error").isNull(), qPrintable(page.value("error").toString()));
    QVERIFY(page.value("open").toBool());

    // Exactly what this page sent comes back, kind for kind, and nothing of the other page.
    const QJsonArray sent = page.value("sent").toArray();
    // The size check also guards the at(1) below.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(1).toObject().value("kind").toString(), QStringLiteral("binary"));
    // Arrays compare element by element, so the order of the messages counts too.
    QCOMPARE(page.value("received").toArray(), sent);

    // The server saw the page's own Origin and accepted it.
    QVERIFY2(m_runLog.contains(
                 QStringLiteral("onOriginAuthenticationRequired \"%1\" true").arg(origin)),
             qPrintable(m_runLog.join('\n')));
    // The page's text message, logged by its size.
    QVERIFY(m_runLog.contains(QStringLiteral("Message received: %1 characters")
                                  .arg(QStringLiteral("%1-page text").arg(name).size())));
    QCOMPARE(m_clientsAfterRun, 0);
}

QTEST_GUILESS_MAIN(TestLocalServerForFrontBrowser)
#include "tst_localserverforfront_browser.moc"
