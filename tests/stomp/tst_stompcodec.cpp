// Exact bytes of the frames the agent builds, the header replacement rule, and the received-frame parser.
#include "servermassage.h"
#include "stomp.h"
#include "stompframe.h"

#include <QtTest>

namespace {

// A byte string from a literal, embedded NULs included.
template <int N>
QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

// A text from a UTF-8 literal, embedded NULs included.
template <int N>
QString text(const char (&s)[N])
{
    return QString::fromUtf8(s, N - 1);
}

StompHeaders hdrs(std::initializer_list<QPair<QByteArray, QByteArray>> list)
{
    return StompHeaders(list);
}

} // namespace

class TestStompCodec : public QObject
{
    Q_OBJECT
private slots:
    void builders_data();
    void builders();
    void connectWithEmptyCredentialsIs51Bytes();

    void setHeader_data();
    void setHeader();
    void setHeadersReplacesTheList();

    void requestFrameTypes_data();
    void requestFrameTypes();

    void parser_data();
    void parser();

    void splitFrames_data();
    void splitFrames();
};

void TestStompCodec::builders_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("CONNECT, empty login and passcode")
        << Stomp::makeConnect(QByteArray(), QByteArray())
        << bytes("CONNECT\naccept-version:1.1,1.2\nlogin:\npasscode:\n\n\0\n");
    QTest::newRow("CONNECT with login and passcode")
        << Stomp::makeConnect("agent", "s3cret")
        << bytes("CONNECT\naccept-version:1.1,1.2\nlogin:agent\npasscode:s3cret\n\n\0\n");
    // STOMP leaves CONNECT headers unescaped.
    QTest::newRow("CONNECT values are not escaped")
        << Stomp::makeConnect("a:b", "c\\d")
        << bytes("CONNECT\naccept-version:1.1,1.2\nlogin:a:b\npasscode:c\\d\n\n\0\n");

    QTest::newRow("SEND, null transaction writes no header")
        << Stomp::makeSend("/app/device/1", QStringLiteral("hello"), QByteArray(), {})
        << bytes("SEND\ndestination:/app/device/1\n\nhello\0\n");
    QTest::newRow("SEND, empty transaction writes an empty header")
        << Stomp::makeSend("/app/device/1", QStringLiteral("hello"), QByteArray(""), {})
        << bytes("SEND\ndestination:/app/device/1\ntransaction:\n\nhello\0\n");
    QTest::newRow("SEND with a transaction")
        << Stomp::makeSend("/app/device/1", QStringLiteral("hello"), "tx-7", {})
        << bytes("SEND\ndestination:/app/device/1\ntransaction:tx-7\n\nhello\0\n");
    QTest::newRow("SEND with an empty body")
        << Stomp::makeSend("/app/device/1", QString(), QByteArray(), {})
        << bytes("SEND\ndestination:/app/device/1\n\n\0\n");
    QTest::newRow("SEND body in UTF-8")
        << Stomp::makeSend("/app/device/1", QStringLiteral(u"Печать €😀"), QByteArray(), {})
        << bytes("SEND\ndestination:/app/device/1\n\n"
                 "\xd0\x9f\xd0\xb5\xd1\x87\xd0\xb0\xd1\x82\xd1\x8c \xe2\x82\xac\xf0\x9f\x98\x80\0\n");
    QTest::newRow("SEND JSON status event")
        << Stomp::makeSend("/app/device/42",
                           QStringLiteral(R"({"event":"printer_change_status","data":["PRINTER_STATUS_READY"]})"),
                           QByteArray(), {})
        << bytes("SEND\ndestination:/app/device/42\n\n"
                 R"({"event":"printer_change_status","data":["PRINTER_STATUS_READY"]})" "\0\n");
    QTest::newRow("SEND extra headers come first, in order")
        << Stomp::makeSend("/q", QStringLiteral("x"), "t",
                           hdrs({{"content-type", "text/plain"}, {"receipt", "r1"}}))
        << bytes("SEND\ncontent-type:text/plain\nreceipt:r1\ndestination:/q\ntransaction:t\n\nx\0\n");
    QTest::newRow("SEND extra Destination header is replaced in place")
        << Stomp::makeSend("/q", QStringLiteral("x"), QByteArray(),
                           hdrs({{"Destination", "/old"}, {"receipt", "r1"}}))
        << bytes("SEND\nDestination:/q\nreceipt:r1\n\nx\0\n");
    QTest::newRow("SEND body is never escaped")
        << Stomp::makeSend("/q", QStringLiteral("a:b\\c\r\nd"), QByteArray(), {})
        << bytes("SEND\ndestination:/q\n\na:b\\c\r\nd\0\n");

    // A device id typed with a line feed must not inject a header.
    QTest::newRow("SEND destination with a line feed is escaped")
        << Stomp::makeSend("/app/device/1\ninjected:yes", QStringLiteral("x"), QByteArray(), {})
        << bytes("SEND\ndestination:/app/device/1\\ninjected\\cyes\n\nx\0\n");
    QTest::newRow("SEND transaction with backslash and carriage return is escaped")
        << Stomp::makeSend("/q", QStringLiteral("x"), "a\\b\rc", {})
        << bytes("SEND\ndestination:/q\ntransaction:a\\\\b\\rc\n\nx\0\n");
    QTest::newRow("SEND extra header names are escaped too")
        << Stomp::makeSend("/q", QStringLiteral("x"), QByteArray(), hdrs({{"x:y\nz", "v"}}))
        << bytes("SEND\nx\\cy\\nz:v\ndestination:/q\n\nx\0\n");

    QTest::newRow("SUBSCRIBE")
        << Stomp::makeSubscribe("0", "/device/1/command", {})
        << bytes("SUBSCRIBE\nid:0\ndestination:/device/1/command\n\n\0\n");
    QTest::newRow("SUBSCRIBE with extra headers")
        << Stomp::makeSubscribe("12", "/device/7/command", hdrs({{"ack", "client"}}))
        << bytes("SUBSCRIBE\nack:client\nid:12\ndestination:/device/7/command\n\n\0\n");
    QTest::newRow("SUBSCRIBE extra ID header is replaced in place")
        << Stomp::makeSubscribe("3", "/d", hdrs({{"destination", "/old"}, {"ID", "9"}}))
        << bytes("SUBSCRIBE\ndestination:/d\nID:3\n\n\0\n");
    QTest::newRow("SUBSCRIBE destination is escaped")
        << Stomp::makeSubscribe("0", "/device/a:b\\c\r\n/command", {})
        << bytes("SUBSCRIBE\nid:0\ndestination:/device/a\\cb\\\\c\\r\\n/command\n\n\0\n");

    QTest::newRow("UNSUBSCRIBE")
        << Stomp::makeUnsubscribe("4", "/device/1/command", {})
        << bytes("UNSUBSCRIBE\nid:4\ndestination:/device/1/command\n\n\0\n");
    QTest::newRow("UNSUBSCRIBE id and destination are escaped")
        << Stomp::makeUnsubscribe("1\n2", "/device/1\n/command", {})
        << bytes("UNSUBSCRIBE\nid:1\\n2\ndestination:/device/1\\n/command\n\n\0\n");
}

void TestStompCodec::builders()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame, expected);
}

void TestStompCodec::connectWithEmptyCredentialsIs51Bytes()
{
    const QByteArray frame = Stomp::makeConnect("", "");
    QCOMPARE(frame.size(), 51);
    QCOMPARE(frame.indexOf('\0'), 49);
    QVERIFY(frame.endsWith(bytes("\0\n")));
    QVERIFY(!frame.contains("heart-beat"));
    QVERIFY(!frame.contains("host"));
    QVERIFY(!frame.contains("content-length"));
}

void TestStompCodec::setHeader_data()
{
    QTest::addColumn<StompHeaders>("calls");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("distinct keys are appended in order")
        << hdrs({{"b", "1"}, {"a", "2"}, {"c", "3"}})
        << bytes("b:1\na:2\nc:3\n\n");
    QTest::newRow("same key replaces the value")
        << hdrs({{"destination", "/a"}, {"destination", "/b"}})
        << bytes("destination:/b\n\n");
    QTest::newRow("key of other case keeps the first key")
        << hdrs({{"destination", "/a"}, {"Destination", "/b"}})
        << bytes("destination:/b\n\n");
    QTest::newRow("replaced header keeps its place")
        << hdrs({{"id", "1"}, {"destination", "/a"}, {"ID", "2"}})
        << bytes("id:2\ndestination:/a\n\n");
    QTest::newRow("empty value is stored and can replace")
        << hdrs({{"login", ""}, {"passcode", "x"}, {"PASSCODE", QByteArray()}})
        << bytes("login:\npasscode:\n\n");
    QTest::newRow("plain frame copies keys and values as they are")
        << hdrs({{"k:1", "v\nw"}})
        << bytes("k:1:v\nw\n\n");
}

void TestStompCodec::setHeader()
{
    QFETCH(StompHeaders, calls);
    QFETCH(QByteArray, expected);

    StompFrame frame;
    for (const auto &call : calls)
        frame.setHeader(call.first, call.second);
    QCOMPARE(frame.toByteArray(), expected);
}

void TestStompCodec::setHeadersReplacesTheList()
{
    StompFrame frame;
    frame.setHeader("a", "1");
    frame.setHeaders(hdrs({{"x", "9"}}));
    frame.setBody("body");
    QCOMPARE(frame.toByteArray(), bytes("x:9\n\nbody"));
    frame.setHeaders({});
    QCOMPARE(frame.toByteArray(), bytes("\nbody"));
}

void TestStompCodec::requestFrameTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("0 none is empty") << 0 << QByteArray();
    QTest::newRow("1 CONNECT unescaped") << 1 << bytes("CONNECT\nk:a:b\n\nB");
    QTest::newRow("2 SEND") << 2 << bytes("SEND\nk:a\\cb\n\nB");
    QTest::newRow("3 SUBSCRIBE") << 3 << bytes("SUBSCRIBE\nk:a\\cb\n\nB");
    QTest::newRow("4 UNSUBSCRIBE") << 4 << bytes("UNSUBSCRIBE\nk:a\\cb\n\nB");
    QTest::newRow("5 BEGIN") << 5 << bytes("BEGIN\nk:a\\cb\n\nB");
    QTest::newRow("6 COMMIT") << 6 << bytes("COMMIT\nk:a\\cb\n\nB");
    QTest::newRow("7 ABORT") << 7 << bytes("ABORT\nk:a\\cb\n\nB");
    QTest::newRow("8 ACK") << 8 << bytes("ACK\nk:a\\cb\n\nB");
    QTest::newRow("9 DISCONNECT") << 9 << bytes("DISCONNECT\nk:a\\cb\n\nB");
    QTest::newRow("out of range is empty") << 10 << QByteArray();
}

void TestStompCodec::requestFrameTypes()
{
    QFETCH(int, type);
    QFETCH(QByteArray, expected);

    StompRequestFrame frame(static_cast<StompRequestFrame::FrameType>(type));
    frame.setHeader("k", "a:b");
    frame.setBody("B");
    QCOMPARE(frame.toByteArray(), expected);
}

void TestStompCodec::parser_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("body");

    QTest::newRow("CONNECTED with NUL")
        << text("CONNECTED\nversion:1.2\n\n\0")
        << "CONNECTED" << QStringList{"version:1.2"} << "";
    QTest::newRow("CONNECTED as the broker sends it")
        << text("CONNECTED\nsession:id42\nserver:STOMP-JS/1.3.0\nheart-beat:0,0\nversion:1.1\n\n\0")
        << "CONNECTED"
        << QStringList{"session:id42", "server:STOMP-JS/1.3.0", "heart-beat:0,0", "version:1.1"} << "";
    QTest::newRow("MESSAGE with a JSON body")
        << text("MESSAGE\ndestination:/device/1/command\n\n{\"event\":\"print\"}\0")
        << "MESSAGE" << QStringList{"destination:/device/1/command"} << "{\"event\":\"print\"}";
    QTest::newRow("MESSAGE ending in NUL and line feed")
        << text("MESSAGE\ndestination:/d\n\n{\"a\":1}\0\n")
        << "MESSAGE" << QStringList{"destination:/d"} << "{\"a\":1}";
    // The broker counts content-length in UTF-16 units; the parser does not use it at all.
    QTest::newRow("Cyrillic body is taken whole whatever content-length says")
        << text("MESSAGE\ncontent-length:6\n\n{\"t\":\"Привет\"}\0")
        << "MESSAGE" << QStringList{"content-length:6"} << QStringLiteral(u"{\"t\":\"Привет\"}");
    QTest::newRow("NULs inside the body are removed")
        << text("MESSAGE\n\nab\0cd\0")
        << "MESSAGE" << QStringList{} << "abcd";
    QTest::newRow("blank lines inside the body are lost")
        << text("MESSAGE\nd:x\n\n{\"a\":1}\n\n\n\n  {\"b\":2}\0")
        << "MESSAGE" << QStringList{"d:x"} << "{\"a\":1}{\"b\":2}";
    QTest::newRow("body is trimmed")
        << text("MESSAGE\nd:x\n\n  \t{}\r\n")
        << "MESSAGE" << QStringList{"d:x"} << "{}";
    QTest::newRow("NUL is removed after trimming")
        << text("MESSAGE\nd:x\n\n{} \0\n")
        << "MESSAGE" << QStringList{"d:x"} << "{} ";
    QTest::newRow("one heart-beat before the command")
        << text("\nCONNECTED\nversion:1.1\n\n\0")
        << "CONNECTED" << QStringList{"version:1.1"} << "";
    QTest::newRow("several heart-beats before the command")
        << text("\n\n\nMESSAGE\nd:x\n\nbody\0")
        << "MESSAGE" << QStringList{"d:x"} << "body";
    QTest::newRow("CR LF heart-beats before the command")
        << text("\r\n\r\nMESSAGE\nd:x\n\nbody\0")
        << "MESSAGE" << QStringList{"d:x"} << "body";
    QTest::newRow("command ending in carriage return is kept")
        << text("CONNECTED\r\nversion:1.2\n\n\0")
        << "CONNECTED\r" << QStringList{"version:1.2"} << "";
    QTest::newRow("CR LF frame has no blank line for the split")
        << text("CONNECTED\r\nversion:1.2\r\n\r\n\0")
        << "CONNECTED\r" << QStringList{"version:1.2\r", "\r", text("\0")} << "";
    QTest::newRow("no blank line: whole trimmed text is the head")
        << text("  MESSAGE\ndestination:/d\nx:y \n")
        << "MESSAGE" << QStringList{"destination:/d", "x:y"} << "";
    QTest::newRow("header lines are not unescaped or split")
        << text("ERROR\nk: v \nmessage:bad\\cframe\n\nwhat went wrong\0")
        << "ERROR" << QStringList{"k: v ", "message:bad\\cframe"} << "what went wrong";
    QTest::newRow("header lines of white space are kept as they are")
        << text("MESSAGE\na:1\n \nb:2\n\nx\0")
        << "MESSAGE" << QStringList{"a:1", " ", "b:2"} << "x";
    QTest::newRow("empty text")
        << QString() << "" << QStringList{} << "";
    QTest::newRow("a bare heart-beat")
        << text("\n") << "" << QStringList{} << "";
}

void TestStompCodec::parser()
{
    QFETCH(QString, received);
    QFETCH(QString, command);
    QFETCH(QStringList, headers);
    QFETCH(QString, body);

    const serverMassage message(received);
    QCOMPARE(message.command, command);
    QCOMPARE(message.headers, headers);
    QCOMPARE(message.body, body);
}

void TestStompCodec::splitFrames_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("bodies");

    QTest::newRow("one frame")
        << text("MESSAGE\nd:x\n\n{\"n\":1}\0") << QStringList{"MESSAGE"} << QStringList{"{\"n\":1}"};
    QTest::newRow("two MESSAGE frames")
        << text("MESSAGE\nd:x\n\n{\"n\":1}\0MESSAGE\nd:x\n\n{\"n\":2}\0")
        << QStringList{"MESSAGE", "MESSAGE"} << QStringList{"{\"n\":1}", "{\"n\":2}"};
    QTest::newRow("heart-beats between and after the frames")
        << text("MESSAGE\n\n{\"n\":1}\0\n\r\n\nMESSAGE\n\n{\"n\":2}\0\n\n")
        << QStringList{"MESSAGE", "MESSAGE"} << QStringList{"{\"n\":1}", "{\"n\":2}"};
    QTest::newRow("CONNECTED then MESSAGE")
        << text("CONNECTED\nversion:1.2\n\n\0\nMESSAGE\nd:x\n\nbody\0")
        << QStringList{"CONNECTED", "MESSAGE"} << QStringList{"", "body"};
    QTest::newRow("MESSAGE, ERROR, RECEIPT")
        << text("MESSAGE\n\na\0ERROR\nmessage:m\n\nb\0RECEIPT\nreceipt-id:1\n\n\0")
        << QStringList{"MESSAGE", "ERROR", "RECEIPT"} << QStringList{"a", "b", ""};
    QTest::newRow("CR LF after the next command still splits")
        << text("MESSAGE\n\na\0MESSAGE\r\nd:x\n\nb\0")
        << QStringList{"MESSAGE", "MESSAGE\r"} << QStringList{"a", "b"};
    QTest::newRow("a NUL inside a body does not split")
        << text("MESSAGE\n\nab\0cd\0") << QStringList{"MESSAGE"} << QStringList{"abcd"};
    QTest::newRow("a NUL before a word that is no command does not split")
        << text("MESSAGE\n\nab\0MESSAGES x\0") << QStringList{"MESSAGE"} << QStringList{"abMESSAGES x"};
    QTest::newRow("a last frame without NUL")
        << text("MESSAGE\n\na\0MESSAGE\n\nb")
        << QStringList{"MESSAGE", "MESSAGE"} << QStringList{"a", "b"};
    QTest::newRow("a bare heart-beat stays one piece") << text("\n") << QStringList{""} << QStringList{""};
}

void TestStompCodec::splitFrames()
{
    QFETCH(QString, received);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, bodies);

    const QStringList frames = serverMassage::splitFrames(received);
    QCOMPARE(frames.join(QString()), received); // nothing lost, nothing added
    QStringList gotCommands, gotBodies;
    for (const QString &frame : frames) {
        const serverMassage message(frame);
        gotCommands << message.command;
        gotBodies << message.body;
    }
    QCOMPARE(gotCommands, commands);
    QCOMPARE(gotBodies, bodies);

    // The split of the UTF-8 bytes gives the same pieces.
    QStringList fromBytes;
    for (const QByteArray &piece : serverMassage::splitFrames(received.toUtf8()))
        fromBytes << QString::fromUtf8(piece.constData(), piece.size());
    QCOMPARE(fromBytes, frames);
}

QTEST_GUILESS_MAIN(TestStompCodec)
#include "tst_stompcodec.moc"
