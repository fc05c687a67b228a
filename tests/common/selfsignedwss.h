// A wss:// endpoint on 127.0.0.1 with a freshly made self-signed certificate, which no client may
// trust: a Node https server that prints "TLSERROR ..." for every TLS handshake a client gave up
// and "UPGRADE" for a WebSocket upgrade that got through.
//
//   SelfSignedWss server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   ... connect to wss://127.0.0.1:<server.port()>/ ...
//   QVERIFY(server.output().count("TLSERROR") >= 1);
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// Makes a throwaway key and certificate with openssl, then runs a small Node script over them and
// learns from its output which port it got. start() does all of this in order and blocks until the
// port is known, so port() is 0 before that. What the server prints gathers in m_out, which
// start() searches for the port line and output() later extends. The key, certificate and script
// live in a temporary folder that goes away with the object.
class SelfSignedWss
{
public:
    // Runs before the members are destroyed, so the server has been stopped by the time its folder
    // is removed.
    ~SelfSignedWss() { stop(); }

    bool start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        QProcess openssl;
        // -nodes leaves the key without a passphrase, since nobody could type one. The
        // subjectAltName matches the address clients connect to, so they refuse the certificate
        // for its issuer and not for a wrong host name.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_dir.filePath(QStringLiteral("key.pem")),
                       QStringLiteral("-out"), m_dir.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return fail(QStringLiteral("openssl is needed: ") + QString::fromLocal8Bit(openssl.readAllStandardError()));

        const QString script = m_dir.filePath(QStringLiteral("tls-server.js"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write ") + script);
        // Port 0 lets the system pick a free one. stdin must be resumed, or its end would not be
        // noticed and closing it would not end the server.
        file.write(R"JS(
const https = require('https');
const fs = require('fs');
const server = https.createServer({ key: fs.readFileSync(process.argv[2]), cert: fs.readFileSync(process.argv[3]) },
  (req, res) => { res.writeHead(404); res.end(); });
server.on('upgrade', (req, socket) => { console.log('UPGRADE'); socket.destroy(); });
server.on('tlsClientError', (err) => console.log('TLSERROR ' + String(err.message)));
server.listen(0, '127.0.0.1', () => console.log('PORT ' + server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)JS");
        file.close();

        m_node.start(QStringLiteral("node"), {script, m_dir.filePath(QStringLiteral("key.pem")),
                                              m_dir.filePath(QStringLiteral("cert.pem"))});
        if (!m_node.waitForStarted(10000))
            return fail(QStringLiteral("node is needed; run tools/install-deps test"));
        QElapsedTimer timer;
        timer.start();
        while (m_port == 0 && !timer.hasExpired(10000)) {
            m_node.waitForReadyRead(100);
            m_out += m_node.readAllStandardOutput();
            const int at = m_out.indexOf("PORT ");
            // The newline shows that the whole number has arrived: "PORT 40123\n" gives 40123,
            // while a partial "PORT 40" waits for more.
            if (at >= 0 && m_out.indexOf('\n', at) > 0)
                m_port = m_out.mid(at + 5, m_out.indexOf('\n', at) - at - 5).trimmed().toUShort();
        }
        return m_port != 0 || fail(QStringLiteral("the TLS server did not start: ") + QString::fromUtf8(m_out));
    }

    quint16 port() const { return m_port; }

    // Everything the server printed so far.
    QByteArray output()
    {
        // Does not wait: new lines get here only while the caller runs the event loop between
        // calls.
        m_out += m_node.readAllStandardOutput();
        return m_out;
    }

    void stop()
    {
        if (m_node.state() == QProcess::NotRunning)
            return;
        // End of input makes the script exit by itself; kill() is for a server that has not done
        // so within 3 s.
        m_node.closeWriteChannel();
        if (!m_node.waitForFinished(3000)) {
            m_node.kill();
            m_node.waitForFinished(3000);
        }
    }

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_node;
    QByteArray m_out;
    quint16 m_port = 0;
    QString m_error;
};
