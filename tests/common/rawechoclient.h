// A WebSocket client on a bare TCP socket for the echo endpoint's tests: it completes the opening
// handshake, then sends masked frames and never reads what comes back (its read buffer is kept
// small, so the kernel's buffers fill and the echoes pile up at the server), as a page or a
// program that stopped reading does.
//
//   RawEchoClient hog;
//   QVERIFY2(hog.open(port), qPrintable(hog.errorString()));
//   hog.send(RawEchoClient::binaryFrame(60000));
#pragma once

#include "testtime.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

class RawEchoClient
{
public:
    // A masked client frame (RFC 6455) of size payload bytes, with the length in the shortest
    // form it fits and a zero mask, so the payload goes as it is.
    static QByteArray binaryFrame(qint64 size, char fill = 'n') { return frame(0x2, size, fill); }
    // A ping (at most 125 bytes of payload), which the server answers with a pong by itself.
    static QByteArray pingFrame(qint64 size, char fill = 'p') { return frame(0x9, size, fill); }

    static QByteArray frame(int opcode, qint64 size, char fill)
    {
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        if (size < 126) {
            frame.append(char(0x80 | size));
        } else if (size <= 0xffff) {
            frame.append(char(0x80 | 126)).append(char(size >> 8)).append(char(size & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xff));
        }
        frame.append(QByteArray(4, '\0'));
        frame.append(QByteArray(int(size), fill));
        return frame;
    }

    RawEchoClient() { m_socket.setReadBufferSize(4096); }

    // Connects and sends the handshake; true once the server answered 101. Nothing is read after
    // the answer's first bytes.
    bool open(quint16 port, const QHostAddress &host = QHostAddress(QHostAddress::LocalHost))
    {
        m_socket.connectToHost(host, port);
        if (!m_socket.waitForConnected(TestTime::scaled(5000)))
            return fail(QStringLiteral("no connection: ") + m_socket.errorString());
        m_socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QDeadlineTimer deadline(TestTime::scaled(5000));
        while (m_socket.bytesAvailable() < 12) {
            if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState)
                return fail(QStringLiteral("no handshake answer"));
            QTest::qWait(5);
        }
        if (!m_socket.peek(12).startsWith("HTTP/1.1 101"))
            return fail(QStringLiteral("handshake refused: ") + QString::fromLatin1(m_socket.peek(200)));
        return true;
    }

    void send(const QByteArray &frame) { m_socket.write(frame); }

    // Its read buffer is full, so this side learns of a closed connection only by writing: small
    // frames until a write fails. True when the connection ended within timeoutMs (scaled).
    bool waitUntilCut(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(TestTime::scaled(timeoutMs));
        while (isConnected() && !deadline.hasExpired()) {
            send(binaryFrame(1));
            QTest::qWait(10);
        }
        return !isConnected();
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Bytes this client has not handed to the kernel yet.
    qint64 unsent() const { return m_socket.bytesToWrite(); }
    QString errorString() const { return m_error; }

private:
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QTcpSocket m_socket;
    QString m_error;
};
