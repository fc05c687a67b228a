// The agent over wss:// to the Spring server, as kiosks reach production servers: a certificate
// from a CA the machine's trust store holds is accepted, and the link works; a certificate for
// another host name, an expired one, and one from a CA the store does not hold are refused, with
// the reason in the agent's log. The test CA is trusted the way a kiosk's administrator would do
// it, in the system store (/etc/ssl/certs), but only inside a private mount namespace of the
// agent: a copy of the store with the CA added is bound over it there.
#include "privatenetwork.h"
#include "springfixture.h"
#include "testtime.h"
#include "toolkittext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace SpringFixture;

// Builds a small certificate authority setup with the openssl command line tool, starts one server
// with a TLS connector per certificate, and runs a fresh agent against one connector per data row.
// initTestCase() has a fixed order: the CA files come before signing, each request before its
// signature, and the store and the server last, as they need the finished PEM files. An accepted
// certificate is proved by a full round trip from subscription to printed PDF, a refused one by
// the agent's log and by the absence of a handshake at the server.
class TestSpringWss : public QObject
{
    Q_OBJECT

    SpringServer m_server;
    // Holds keys, certificates, the store copy and the ticket folders. It is also the working
    // directory of the programs started by run(), which the relative paths in ca.cnf depend on.
    QTemporaryDir m_dir;
    QString m_store;  // the copy of /etc/ssl/certs that holds the test CA

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Blocks until the program ends and counts a failed start, a timeout of 60 seconds, a crash
    // and a non-zero exit code alike as failure. The output is stored on success only, so the
    // caller's string stays unchanged otherwise.
    bool run(const QString &program, const QStringList &args, QString *out = nullptr)
    {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(program, args);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning().noquote() << program << args.join(QLatin1Char(' ')) << "failed:" << process.readAllStandardError();
            return false;
        }
        // Trimmed because openssl ends its output with a newline, which would otherwise become
        // part of the link name built in makeStore().
        if (out)
            *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return true;
    }

    bool write(const QString &name, const QByteArray &content)
    {
        QFile file(path(name));
        // Comparing the count catches a short write. Empty content passes as 0 == 0, which
        // index.txt relies on.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // A key and a certificate signing request for a server name; the request carries the
    // subject alternative names, given to the CA in an extension file.
    bool request(const QString &name, const QString &cn, const QString &altNames)
    {
        // The signing request itself holds just the CN; the alternative names reach the
        // certificate when sign() passes this .ext file to the CA. -nodes leaves the key
        // unencrypted, so nothing asks for a passphrase.
        return write(name + QStringLiteral(".ext"), QStringLiteral("subjectAltName=%1\n").arg(altNames).toUtf8())
            && run(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                                               QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                               QStringLiteral("-out"), path(name + QStringLiteral(".csr")),
                                               QStringLiteral("-subj"), QStringLiteral("/CN=") + cn});
    }

    // Signed by the given CA, valid from one day before now for two days, or in a past window.
    bool sign(const QString &name, const QString &ca, bool expired = false)
    {
        // -batch answers the confirmation prompts, which would otherwise block until the timeout
        // in run(). Each call also updates index.txt and serial, so signatures must be made one
        // after another, even for different CAs.
        QStringList args{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                         QStringLiteral("-config"), path(QStringLiteral("ca.cnf")),
                         QStringLiteral("-cert"), path(ca + QStringLiteral(".pem")),
                         QStringLiteral("-keyfile"), path(ca + QStringLiteral(".key")),
                         QStringLiteral("-in"), path(name + QStringLiteral(".csr")),
                         QStringLiteral("-out"), path(name + QStringLiteral(".pem")),
                         QStringLiteral("-extfile"), path(name + QStringLiteral(".ext"))};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The quoted Z is a literal that marks the time as UTC, so the value formatted with it has
        // to be UTC too.
        const QString format = QStringLiteral("yyyyMMddHHmmss'Z'");
        // A normal certificate runs from 1 day ago to 2 days ahead; an expired one from 60 to 30
        // days ago, so its whole window is past and expiry is its one defect.
        args << QStringLiteral("-startdate") << now.addDays(expired ? -60 : -1).toString(format)
             << QStringLiteral("-enddate") << now.addDays(expired ? -30 : 2).toString(format);
        return run(QStringLiteral("openssl"), args);
    }

    bool makeCa(const QString &name, const QString &cn)
    {
        // Writes name.pem and name.key, the pair sign() looks for. Without CA:TRUE and keyCertSign
        // a verifier would not accept this certificate as an issuer. Its 3 days outlast the 2 days
        // ahead that sign() grants.
        return run(QStringLiteral("openssl"),
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                    QStringLiteral("-out"), path(name + QStringLiteral(".pem")), QStringLiteral("-days"), QStringLiteral("3"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=") + cn, QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    // The machine's store with the CA added as OpenSSL finds it: by subject hash, and in the bundle.
    bool makeStore(const QString &ca)
    {
        m_store = path(QStringLiteral("certs"));
        QString hash;
        // The target must not exist yet, or cp would put the copy in a subfolder of it. -a keeps
        // the symbolic links of the store as links.
        if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("/etc/ssl/certs"), m_store})
            || !run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"),
                                                QStringLiteral("-in"), path(ca + QStringLiteral(".pem"))}, &hash))
            return false;
        QFile pem(path(ca + QStringLiteral(".pem")));
        if (!pem.open(QIODevice::ReadOnly))
            return false;
        const QByteArray certificate = pem.readAll();
        QFile bundle(m_store + QStringLiteral("/ca-certificates.crt"));
        if (!bundle.open(QIODevice::Append) || bundle.write(certificate) != certificate.size())
            return false;
        bundle.close();
        // OpenSSL looks for a file named after the subject hash plus a counter, so hash 1a2b3c4d
        // gives the link 1a2b3c4d.0. The link target is relative and therefore still resolves once
        // the folder is mounted at /etc/ssl/certs.
        return QFile::copy(pem.fileName(), m_store + QStringLiteral("/vds-test-ca.pem"))
            && QFile::link(QStringLiteral("vds-test-ca.pem"), m_store + QStringLiteral("/%1.0").arg(hash));
    }

    // The agent in a mount namespace of its own, where /etc/ssl/certs is the store (or, without
    // one, the machine's own).
    static std::function<AgentProcess::Launch(const QString &)> launchWithStore(const QString &store)
    {
        return [store](const QString &folder) {
            AgentProcess::Launch launch = AgentProcess::linuxLaunch(folder);
            if (store.isEmpty())
                return launch;
            launch.program = QStringLiteral("unshare");
            // sh takes the first argument after the script as $0, here the store, and the rest as
            // $@, starting with the agent's binary. If the mount fails, && keeps the agent from
            // starting with the wrong store. exec replaces the shell, so the agent keeps the
            // process id that was started. Private propagation keeps the mount from reaching the
            // parent namespace.
            launch.leadingArguments = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                                  QStringLiteral("sh"), QStringLiteral("-c"),
                                                  QStringLiteral("mount --bind \"$0\" /etc/ssl/certs && exec \"$@\""),
                                                  store, launch.binary};
            return launch;
        };
    }

private slots:
    void initTestCase()
    {
        TestNetwork::usePrivateNetwork();
        const QString missing = E2e::missingPdfTools();
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(m_dir.isValid());
        QVERIFY(write(QStringLiteral("ca.cnf"), "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                                                "serial = serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                                "[any]\ncommonName = supplied\n"));
        QVERIFY(write(QStringLiteral("index.txt"), ""));
        // The serial number file must exist before the first signature; it is hexadecimal and
        // counts up from 1000.
        QVERIFY(write(QStringLiteral("serial"), "1000\n"));
        QVERIFY(makeCa(QStringLiteral("ca"), QStringLiteral("VortaDevService Test CA")));
        // This CA never goes into the store; it signs the unknownca certificate, which is
        // otherwise valid for the address.
        QVERIFY(makeCa(QStringLiteral("stranger"), QStringLiteral("Unknown CA")));
        QVERIFY(request(QStringLiteral("trusted"), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1,DNS:localhost")));
        QVERIFY(sign(QStringLiteral("trusted"), QStringLiteral("ca")));
        QVERIFY(request(QStringLiteral("otherhost"), QStringLiteral("queue.example.org"), QStringLiteral("DNS:queue.example.org")));
        QVERIFY(sign(QStringLiteral("otherhost"), QStringLiteral("ca")));
        QVERIFY(request(QStringLiteral("expired"), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1")));
        QVERIFY(sign(QStringLiteral("expired"), QStringLiteral("ca"), true));
        QVERIFY(request(QStringLiteral("unknownca"), QStringLiteral("127.0.0.1"), QStringLiteral("IP:127.0.0.1")));
        QVERIFY(sign(QStringLiteral("unknownca"), QStringLiteral("stranger")));
        QVERIFY(makeStore(QStringLiteral("ca")));

        QStringList args;
        for (const char *name : {"trusted", "otherhost", "expired", "unknownca"}) {
            const QString n = QLatin1String(name);
            // One connector per certificate, given as name:certificate:key. The name is what the
            // data rows later pass to port().
            args << QStringLiteral("--tls") << QStringLiteral("%1:%2:%3").arg(n, path(n + QStringLiteral(".pem")),
                                                                              path(n + QStringLiteral(".key")));
        }
        QVERIFY2(m_server.start(args), qPrintable(m_server.errorString()));
    }

    // Runs before each data row, because all rows share one server and the refusal branch requires
    // that no handshake from an earlier row is among the events.
    void init() { m_server.forget(); }

    // Runs after each row, so a server warning fails the row that caused it.
    void cleanup()
    {
        const QStringList warnings = m_server.warnings();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void cleanupTestCase() { m_server.stop(); }

    void certificateChecks_data()
    {
        QTest::addColumn<QString>("connector");
        QTest::addColumn<bool>("withStore");
        QTest::addColumn<QString>("reason");  // empty: the link must work
        QTest::newRow("certificate of the trusted CA") << "trusted" << true << QString();
        // Same certificate as the row above but with the machine's own store, which shows that the
        // added CA is what makes the first row pass.
        QTest::newRow("the same without the CA in the store") << "trusted" << false
            << "The issuer certificate of a locally looked up certificate could not be found";
        QTest::newRow("certificate for another host name") << "otherhost" << true
            << "The host name did not match any of the valid hosts for this certificate";
        QTest::newRow("expired certificate") << "expired" << true << "The certificate has expired";
        QTest::newRow("certificate of an unknown CA") << "unknownca" << true
            << "The issuer certificate of a locally looked up certificate could not be found";
    }

    void certificateChecks()
    {
        QFETCH(QString, connector);
        QFETCH(bool, withStore);
        QFETCH(QString, reason);
        // An empty reason has to stay empty here, since the result selects the branch below.
        reason = toolkitText("QSslSocket", reason.toUtf8().constData());
        // The suffix separates the two rows that use the trusted connector: tickets-trusted-store
        // and tickets-trusted.
        const QString folder = path(QStringLiteral("tickets-") + connector + (withStore ? QStringLiteral("-store") : QString()));
        AgentProcess agent(launchWithStore(withStore ? m_store : QString()));
        QVERIFY(agent.writeIni(ini(m_server.port(connector), QStringLiteral("51"), folder, QStringLiteral("useSSL=true\n")).toUtf8()));
        QVERIFY2(agent.start(QStringList()), qPrintable(agent.errorString()));
        QVERIFY2(agent.waitForLog(QStringLiteral("Server adres:")), qPrintable(agent.errorString()));
        QVERIFY2(agent.logLines(QStringLiteral("Server adres:")).first().contains(QLatin1String("wss://127.0.0.1:")),
                 qPrintable(agent.logLines(QStringLiteral("Server adres:")).first()));

        if (reason.isEmpty()) {
            // The command must wait for the subscription, as a message sent earlier would have no
            // subscriber.
            QVERIFY2(m_server.waitFor(frame(QStringLiteral("SUBSCRIBE"), commandChannel(QStringLiteral("51"))), 20000),
                     qPrintable(m_server.errorString() + agent.log().right(3000)));
            QJsonObject status;
            QVERIFY2(m_server.waitFor(SpringFixture::status(QStringLiteral("51")), 10000, &status), qPrintable(m_server.errorString()));
            QCOMPARE(status.value(QStringLiteral("body")).toString(), statusBody(QStringLiteral("PRINTER_STATUS_READY")));
            QVERIFY2(m_server.command({{QStringLiteral("cmd"), QStringLiteral("print")}, {QStringLiteral("device"), QStringLiteral("51")},
                                       {QStringLiteral("kind"), QStringLiteral("map")},
                                       {QStringLiteral("html"), QStringLiteral("<p>Талон T-051</p>")}}),
                     qPrintable(m_server.errorString()));
            // The size is tested first, so first() is not called on an empty list while the PDF is
            // still being made.
            QTRY_VERIFY_WITH_TIMEOUT(E2e::pdfFiles(folder).size() == 1
                                         && E2e::pdfText(E2e::pdfFiles(folder).first()).contains(QStringLiteral("Талон T-051")), TestTime::scaled(15000));
        } else {
            QVERIFY2(agent.waitForLog(reason, 1, 15000), qPrintable(agent.errorString() + agent.log().right(3000)));
            // The reason is in the same line as the socket error that ends the attempt.
            QVERIFY2(agent.logLines(reason).first().contains(QLatin1String("WebSocket error:")),
                     qPrintable(agent.logLines(reason).first()));
            // Checked after the reason has appeared, when the attempt has already ended.
            QVERIFY(agent.logLines(QStringLiteral("WebSocket connected:")).isEmpty());
            // TLS failed before any HTTP request: Spring never saw a handshake.
            for (const QJsonObject &e : m_server.events())
                QVERIFY(e.value(QStringLiteral("event")) != QLatin1String("handshake"));
        }
        QVERIFY2(agent.terminate(), qPrintable(agent.errorString()));
    }
};

// The test needs an event loop for its processes but no display.
QTEST_GUILESS_MAIN(TestSpringWss)
#include "tst_spring_wss.moc"
