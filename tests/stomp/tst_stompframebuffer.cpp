// Frames spread over several messages: joined, bounded, and what is dropped counted. Every byte
// given comes out again as a frame, is counted in a drop, or is still kept.
#include "stompframebuffer.h"

#include <QtTest>

namespace {

// N counts the NUL the compiler puts after a literal, so N - 1 drops that one and keeps those
// written inside. bytes("\0") has N = 2 and gives one NUL byte, where a QByteArray made from the
// plain pointer would stop at the first NUL and come out empty.
template <int N>
QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

// Gives the words that the expected drops in the data rows are written with. A value outside the
// four cases gives a null string, so a new reason needs a case here before a row can name it.
QString reasonName(StompFrameBuffer::DropReason reason)
{
    switch (reason) {
    case StompFrameBuffer::DropReason::OverLimit:
        return QStringLiteral("over limit");
    case StompFrameBuffer::DropReason::RestOverLimit:
        return QStringLiteral("rest over limit");
    case StompFrameBuffer::DropReason::NewFrameBegan:
        return QStringLiteral("new frame");
    case StompFrameBuffer::DropReason::Reset:
        return QStringLiteral("reset");
    }
    return QString();
}

using Messages = QList<QByteArray>;

} // namespace

// QtTest runs the private slots in order and calls a slot once for each row that its _data partner
// adds.
class TestStompFrameBuffer : public QObject
{
    Q_OBJECT
private slots:
    void join_data();
    void join();
    void defaultLimitJoins16MiB_data();
    void defaultLimitJoins16MiB();
};

// Each row gives the limit, the messages in order of arrival, whether the connection ends after
// them, and then what must come out: the frames, the drops as "reason bytes", and the number of
// bytes still kept.
void TestStompFrameBuffer::join_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<Messages>("messages");
    QTest::addColumn<bool>("resetAtEnd");
    QTest::addColumn<Messages>("frames");
    QTest::addColumn<QStringList>("drops");
    QTest::addColumn<int>("pending");

    const int big = 1 << 20;
    const QByteArray head = bytes("MESSAGE\ndestination:/device/1/command\n\n");
    const QByteArray ok = bytes("MESSAGE\n\nok\0");

    // The NUL is added as a char because the literal before it ends at its own terminator. It
    // belongs to the frame and is handed on with it.
    QTest::newRow("one whole frame") << big << Messages{head + "{}" + '\0'} << false
                                     << Messages{head + "{}" + '\0'} << QStringList() << 0;
    QTest::newRow("split in the body") << big << Messages{head + "{\"a\"", bytes(":1}\0")} << false
                                       << Messages{head + "{\"a\":1}" + '\0'} << QStringList() << 0;
    QTest::newRow("split inside the command line") << big << Messages{"MESS", bytes("AGE\n\nx\0")} << false
                                                   << Messages{bytes("MESSAGE\n\nx\0")} << QStringList() << 0;
    QTest::newRow("split inside the headers") << big << Messages{"MESSAGE\ndestina", bytes("tion:/d\n\nx\0")} << false
                                              << Messages{bytes("MESSAGE\ndestination:/d\n\nx\0")} << QStringList() << 0;
    QTest::newRow("only the NUL in the last message") << big << Messages{head + "abc", bytes("\0")} << false
                                                      << Messages{head + "abc" + '\0'} << QStringList() << 0;
    QTest::newRow("five messages") << big << Messages{"MES", "SAGE\n", "\nab", "c", bytes("d\0")} << false
                                   << Messages{bytes("MESSAGE\n\nabcd\0")} << QStringList() << 0;
    QTest::newRow("heart-beats leading the first piece") << big << Messages{"\n\nMESSAGE\n\na", bytes("b\0")} << false
                                                         << Messages{bytes("\n\nMESSAGE\n\nab\0")} << QStringList() << 0;
    // A line feed alone is a heart-beat between frames, but inside an unfinished frame it may be
    // body text. Here it must stay between a and b.
    QTest::newRow("line feeds while a frame waits belong to it") << big << Messages{"MESSAGE\n\na", "\n", bytes("b\0")}
                                                                 << false << Messages{bytes("MESSAGE\n\na\nb\0")}
                                                                 << QStringList() << 0;
    // The two bytes d0 96 are one character. Neither half can be decoded alone, so the joining has
    // to work on bytes and not on text.
    QTest::newRow("a UTF-8 character split between messages")
        << big << Messages{bytes("MESSAGE\n\n\xd0"), bytes("\x96\0")} << false
        << Messages{bytes("MESSAGE\n\n\xd0\x96\0")} << QStringList() << 0;
    QTest::newRow("the end of one frame and a whole next one")
        << big << Messages{"MESSAGE\n\na", bytes("b\0MESSAGE\n\nc\0")} << false
        << Messages{bytes("MESSAGE\n\nab\0"), bytes("MESSAGE\n\nc\0")} << QStringList() << 0;
    // The line feed after the first NUL goes with the next frame, so the second frame begins with
    // it and no byte is lost between the two.
    QTest::newRow("the end of one frame and the start of the next")
        << big << Messages{"MESSAGE\n\na", bytes("b\0\nMESS"), bytes("AGE\n\nc\0")} << false
        << Messages{bytes("MESSAGE\n\nab\0"), bytes("\nMESSAGE\n\nc\0")} << QStringList() << 0;
    QTest::newRow("CONNECTED cut before its NUL") << big << Messages{"CONNECTED\nversion:1.2\n\n", bytes("\0")} << false
                                                  << Messages{bytes("CONNECTED\nversion:1.2\n\n\0")} << QStringList() << 0;
    QTest::newRow("many small messages") << big << Messages{"MESSAGE\n\n", "a", "b", "c", "d", "e", bytes("f\0")} << false
                                         << Messages{bytes("MESSAGE\n\nabcdef\0")} << QStringList() << 0;
    // MES could still become MESSAGE, so the first piece is kept. MESXYZ can no longer be a
    // command, and all 16 bytes are handed on as one piece, not dropped.
    QTest::newRow("heart-beats before an unfinished command, then no frame")
        << big << Messages{"\n\n\n\n\n\n\n\n\n\nMES", "XYZ"} << false << Messages{"\n\n\n\n\n\n\n\n\n\nMESXYZ"}
        << QStringList() << 0;
    // There is no line feed yet, but the line is already longer than the command it starts with,
    // so waiting for more could not make it one.
    QTest::newRow("a long first line is no command") << big << Messages{"CONNECTEDXX"} << false << Messages{"CONNECTEDXX"}
                                                     << QStringList() << 0;
    // A carriage return may stand before the line feed that ends the command, so this piece has to
    // be kept, unlike the row above.
    QTest::newRow("CONNECTED with its carriage return, no line feed yet")
        << big << Messages{"CONNECTED\r", bytes("\n\n\0")} << false << Messages{bytes("CONNECTED\r\n\n\0")}
        << QStringList() << 0;
    // head is 39 bytes and the opening of the body is 4, so 43 bytes stay pending, with no frame
    // and no drop.
    QTest::newRow("kept until more comes") << big << Messages{head + "{\"a\""} << false << Messages() << QStringList()
                                           << (head.size() + 4);

    // What does not begin like a frame is handed on at once, as it was before anything was kept.
    QTest::newRow("text without NUL that is no frame") << big << Messages{"hello"} << false << Messages{"hello"}
                                                       << QStringList() << 0;
    QTest::newRow("a bare heart-beat") << big << Messages{"\n"} << false << Messages{"\n"} << QStringList() << 0;
    QTest::newRow("a lower-case command is no frame") << big << Messages{"message\n\nx"} << false
                                                      << Messages{"message\n\nx"} << QStringList() << 0;

    // The kept piece is 7 + 2 + 2 = 11 bytes. A message that begins with a command ends it: the 11
    // bytes are dropped and the new frame comes out whole.
    QTest::newRow("a new frame ends the unfinished one") << big << Messages{"MESSAGE\n\nab", ok} << false << Messages{ok}
                                                         << QStringList{"new frame 11"} << 0;
    // The leading carriage return and line feed go with the new frame and are not added to the
    // dropped one, which stays at 11 bytes.
    QTest::newRow("a new frame after heart-beats ends it too")
        << big << Messages{"MESSAGE\n\nab", "\r\n" + ok} << false << Messages{"\r\n" + ok} << QStringList{"new frame 11"}
        << 0;
    QTest::newRow("the end of the connection drops what is kept") << big << Messages{"MESSAGE\n\nab"} << true
                                                                  << Messages() << QStringList{"reset 11"} << 0;

    // Limit 32: a 29-byte beginning is kept; what joins it must stay within the limit.
    const QByteArray start29 = "MESSAGE\n\n" + QByteArray(20, 'a');
    // 29 + 10 + 1 = 40: the drop counts the whole frame with its NUL. As the NUL is in the same
    // message, nothing is left to skip and the frame behind it is read at once.
    QTest::newRow("joined above the limit: dropped, the next frame kept")
        << 32 << Messages{start29, QByteArray(10, 'b') + '\0' + ok} << false << Messages{ok}
        << QStringList{"over limit 40"} << 0;
    // Three single bytes bring the kept piece to 32, which is still allowed. The fourth makes 33
    // and drops it all, and the last b with its NUL is then counted as a rest of 2.
    QTest::newRow("small messages past the limit")
        << 32 << Messages{start29, "b", "b", "b", "b", bytes("b\0") + ok} << false << Messages{ok}
        << QStringList{"over limit 33", "rest over limit 2"} << 0;
    // 29 + 3 = 32, so the NUL counts towards the limit and a frame of just that size passes.
    QTest::newRow("exactly the limit is kept")
        << 32 << Messages{start29, bytes("bb\0")} << false << Messages{start29 + "bb" + '\0'} << QStringList() << 0;
    // 29 + 10 = 39 are dropped first. The rest is 5 + 2 + 1 for the text and its NUL, plus 1 for
    // the line feed behind it, which makes 9.
    QTest::newRow("above the limit: the rest is skipped up to its NUL")
        << 32 << Messages{start29, QByteArray(10, 'b'), QByteArray(5, 'c'), bytes("cc\0\n") + ok} << false
        << Messages{ok} << QStringList{"over limit 39", "rest over limit 9"} << 0;
    // No NUL came for the dropped frame, so the start of a new frame has to end the skipping. A
    // rest is reported here even though it is 0 bytes long.
    QTest::newRow("above the limit: skipping ends at a new frame")
        << 32 << Messages{start29, QByteArray(10, 'b'), ok} << false << Messages{ok}
        << QStringList{"over limit 39", "rest over limit 0"} << 0;
    // The 7 skipped bytes are reported by reset(), as no NUL came to close the count.
    QTest::newRow("above the limit: skipping ends with the connection")
        << 32 << Messages{start29, QByteArray(10, 'b'), QByteArray(7, 'c')} << true << Messages()
        << QStringList{"over limit 39", "rest over limit 7"} << 0;
    // The limit holds for a first piece too: 29 bytes are above 16, so they are dropped without
    // waiting for a second message.
    QTest::newRow("one unfinished message above the limit")
        << 16 << Messages{start29, bytes("\0")} << false << Messages() << QStringList{"over limit 29", "rest over limit 1"}
        << 0;
    // Whole messages are bounded by the socket; the buffer bounds only what spans messages.
    QTest::newRow("one whole message above the limit is handed on")
        << 16 << Messages{start29 + '\0'} << false << Messages{start29 + '\0'} << QStringList() << 0;
}

// Feeds one buffer message by message and checks the byte balance after each one, so a mistake
// that evens out by the end is still caught.
void TestStompFrameBuffer::join()
{
    QFETCH(int, limit);
    QFETCH(Messages, messages);
    QFETCH(bool, resetAtEnd);
    QFETCH(Messages, frames);
    QFETCH(QStringList, drops);
    QFETCH(int, pending);

    StompFrameBuffer buffer(limit);
    Messages gotFrames;
    QStringList gotDrops;
    qint64 in = 0, out = 0;
    // Turns each drop into the text the rows use and adds its bytes to out, for drops from
    // append() and from reset() alike.
    const auto count = [&](const QList<StompFrameBuffer::Drop> &list) {
        for (const StompFrameBuffer::Drop &d : list) {
            gotDrops << reasonName(d.reason) + QLatin1Char(' ') + QString::number(d.bytes);
            out += d.bytes;
        }
    };
    for (const QByteArray &m : messages) {
        in += m.size();
        const StompFrameBuffer::Result r = buffer.append(m);
        gotFrames << r.frames;
        for (const QByteArray &f : r.frames)
            out += f.size();
        count(r.drops);
        QVERIFY(buffer.pendingSize() <= limit);
        // Skipped bytes stand apart until their drop is reported. In the row that skips up to the
        // NUL, after three messages in is 29 + 10 + 5 = 44, out is 39 and skipped is 5.
        QCOMPARE(out + buffer.pendingSize() + buffer.skippedSize(), in);
    }
    // After a reset nothing may be kept or skipped, so what came out has to equal what went in
    // without the other two terms.
    if (resetAtEnd) {
        count(buffer.reset());
        QCOMPARE(buffer.pendingSize(), 0);
        QVERIFY(!buffer.isSkipping());
        QCOMPARE(out, in);
    }
    QCOMPARE(gotFrames, frames);
    QCOMPARE(gotDrops, drops);
    QCOMPARE(buffer.pendingSize(), pending);
}

// frameSize counts the whole frame with its head and NUL. The two rows differ by one byte to pin
// the exact edge of the default limit.
void TestStompFrameBuffer::defaultLimitJoins16MiB_data()
{
    QTest::addColumn<int>("frameSize");
    QTest::addColumn<bool>("joined");
    QTest::newRow("16 MiB in two messages: joined") << 16 * 1024 * 1024 << true;
    QTest::newRow("16 MiB and one byte: dropped") << 16 * 1024 * 1024 + 1 << false;
}

// A frame spread over two messages, with its NUL at the end, in a buffer of the default limit.
void TestStompFrameBuffer::defaultLimitJoins16MiB()
{
    QFETCH(int, frameSize);
    QFETCH(bool, joined);
    const QByteArray head = bytes("MESSAGE\ndestination:/device/1/command\n\n");
    // Takes off the 39 bytes of head and the NUL. For 16 MiB, 16777216 - 40 leaves a body of
    // 16777176.
    const int body = frameSize - head.size() - 1;
    StompFrameBuffer buffer;
    QVERIFY(buffer.append(head + QByteArray(body / 2, 'a')).frames.isEmpty());
    // The second part is body - body / 2 and not body / 2 again, so the odd size of the second row
    // does not lose a byte.
    const StompFrameBuffer::Result end = buffer.append(QByteArray(body - body / 2, 'b') + '\0');
    if (joined) {
        QCOMPARE(end.frames.size(), 1);
        QCOMPARE(end.frames.first().size(), frameSize);
        QVERIFY(end.drops.isEmpty());
    } else {
        QVERIFY(end.frames.isEmpty());
        QVERIFY(!end.drops.isEmpty());
        QCOMPARE(reasonName(end.drops.first().reason), QStringLiteral("over limit"));
    }
    QCOMPARE(buffer.pendingSize(), 0);
}

// The tests need no window, so a core application is enough. The moc file is included below
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStompFrameBuffer)
#include "tst_stompframebuffer.moc"
