// The status module's pure parts: decoding a block, its data areas, and the printer and block names.
#include "ansiname.h"
#include "kvr_statusrows.h"
#include "sharedblock.h"
#include "statusblock.h"

#include <QtTest>

#include <array>

namespace {

using Block = std::array<uint8_t, kvr::kBlockSize>;

Block makeBlock(int a, int b, int c, int d, quint32 offline)
{
    Block block{};
    block[0] = uint8_t(a);
    block[1] = uint8_t(b);
    block[2] = uint8_t(c);
    block[3] = uint8_t(d);
    for (int i = 0; i < 4; ++i)
        block[4 + i] = uint8_t(offline >> (8 * i));
    return block;
}

std::u16string utf16(const QString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), std::size_t(s.size()));
}

} // namespace

class TestKvrStatusCore : public QObject
{
    Q_OBJECT

private slots:
    void decodesStatusBytes_data() { addStatusRows(); }
    void decodesStatusBytes()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, c);
        QFETCH(int, d);
        QFETCH(quint32, offline);
        QFETCH(quint32, status);
        const Block block = makeBlock(a, b, c, d, offline);
        QCOMPARE(kvr::decodeStatus(block.data()), status);
    }

    void areaLengthIsLimited_data()
    {
        QTest::addColumn<int>("area");
        QTest::addColumn<quint32>("field");
        QTest::addColumn<quint32>("length");
        QTest::newRow("area 1 empty") << 1 << 0u << 0u;
        QTest::newRow("area 1 three bytes") << 1 << 3u << 3u;
        QTest::newRow("area 2 full") << 2 << 104u << 104u;
        QTest::newRow("area 2 one past the end") << 2 << 105u << 104u;
        QTest::newRow("area 3 huge") << 3 << 0xFFFFFFFFu << 104u;
        QTest::newRow("area 3 little-endian 0x0100") << 3 << 0x100u << 104u;
        QTest::newRow("area 3 little-endian 0x41") << 3 << 0x41u << 0x41u;
    }
    void areaLengthIsLimited()
    {
        QFETCH(int, area);
        QFETCH(quint32, field);
        QFETCH(quint32, length);
        Block block{};
        for (int i = 0; i < 4; ++i)
            block[320 + std::size_t(area - 1) * 4 + std::size_t(i)] = uint8_t(field >> (8 * i));
        QCOMPARE(kvr::areaLength(block.data(), area), length);
        for (int other = 1; other <= 3; ++other) {
            if (other != area)
                QCOMPARE(kvr::areaLength(block.data(), other), 0u);
        }
    }

    void areasLieAtTheirOffsets()
    {
        Block block{};
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 7);
        QCOMPARE(kvr::areaData(block.data(), 1) - block.data(), 8);
        QCOMPARE(kvr::areaData(block.data(), 2) - block.data(), 112);
        QCOMPARE(kvr::areaData(block.data(), 3) - block.data(), 216);
        QVERIFY(!kvr::areaData(block.data(), 0));
        QVERIFY(!kvr::areaData(block.data(), 4));
        QCOMPARE(kvr::areaLength(block.data(), 4), 0u);
    }

    void convertsUtf16Names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("converts");
        QTest::addColumn<QByteArray>("ansi");
        const QString zhe(QChar(0x0416));
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("ascii") << QStringLiteral("KVR-80") << true << QByteArray("KVR-80");
        QTest::newRow("cyrillic") << QStringLiteral("Принтер") << true << QStringLiteral("Принтер").toUtf8();
        QTest::newRow("surrogate pair") << (QStringLiteral("a") + smile) << true << QByteArray("a\xF0\x9F\x98\x80");
        QTest::newRow("255 ascii fit") << QString(255, QLatin1Char('x')) << true << QByteArray(255, 'x');
        QTest::newRow("300 ascii cut to 255") << QString(300, QLatin1Char('x')) << true << QByteArray(255, 'x');
        QTest::newRow("two-byte characters cut before 255") << zhe.repeated(200) << true << zhe.repeated(127).toUtf8();
        QTest::newRow("pair across the cut is dropped whole")
            << (QString(253, QLatin1Char('a')) + smile) << true << QByteArray(253, 'a');
        QTest::newRow("lone high surrogate") << (QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"))
                                            << false << QByteArray();
        QTest::newRow("lone low surrogate") << (QStringLiteral("a") + QChar(0xDC00)) << false << QByteArray();
        QTest::newRow("high surrogate at the end") << (QStringLiteral("a") + QChar(0xDBFF)) << false << QByteArray();
    }
    void convertsUtf16Names()
    {
        QFETCH(QString, name);
        QFETCH(bool, converts);
        QFETCH(QByteArray, ansi);
        const std::u16string text = utf16(name);
        std::string out = "stale";
        QCOMPARE(kvr::utf16ToAnsi(text.c_str(), 255, out), converts);
        QCOMPARE(QByteArray::fromStdString(out), ansi);
    }

    void blockNameIsCutTo255_data()
    {
        QTest::addColumn<QByteArray>("printer");
        QTest::addColumn<QByteArray>("block");
        const QByteArray zhe = QStringLiteral("Ж").toUtf8();
        QTest::newRow("short name") << QByteArray("KVR-80") << QByteArray("/BIDI_KVR-80");
        QTest::newRow("249 characters fit exactly") << QByteArray(249, 'p') << ("/BIDI_" + QByteArray(249, 'p'));
        QTest::newRow("255 characters lose 6") << QByteArray(255, 'p') << ("/BIDI_" + QByteArray(249, 'p'));
        QTest::newRow("two-byte characters are not split") << zhe.repeated(127) << ("/BIDI_" + zhe.repeated(124));
    }
    void blockNameIsCutTo255()
    {
        QFETCH(QByteArray, printer);
        QFETCH(QByteArray, block);
        const std::string name = kvr::blockName(printer.toStdString());
        QCOMPARE(QByteArray::fromStdString(name), block);
        QVERIFY(name.size() <= 255);
    }

    void nullNameDoesNotConvert()
    {
        std::string out;
        QVERIFY(!kvr::utf16ToAnsi(nullptr, 255, out));
    }
};

QTEST_GUILESS_MAIN(TestKvrStatusCore)
#include "tst_kvrstatuscore.moc"
