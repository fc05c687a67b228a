// Status bytes and the status word they must give; shared by the decoder test and the test
// that reads the same bytes through a real shared block.
#ifndef KVR_STATUSROWS_H
#define KVR_STATUSROWS_H

#include <QtTest>

// Fills the data table for a status test: four status bytes and the offline indicator go in, the
// expected word comes out. An indicator of exactly 1 gives 0x1 whatever the bytes are; otherwise
// the word combines what A, B and C each add, and unlisted values add nothing. Call it from a
// _data function and fetch the columns by these names and types.
inline void addStatusRows()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("d");
    QTest::addColumn<quint32>("offline");
    QTest::addColumn<quint32>("status");

    QTest::newRow("offline indicator 1 wins over any bytes") << 0x14 << 0x04 << 0x03 << 0x00 << 1u << 0x1u;
    QTest::newRow("offline indicator 1 wins over the all-clear bytes") << 0x10 << 0x00 << 0x00 << 0x0F << 1u << 0x1u;
    QTest::newRow("offline indicator 2 is not offline") << 0x14 << 0x00 << 0x00 << 0x00 << 2u << 0x110u;
    // Stored as bytes 00 00 00 01, which a big-endian read would take for 1 and report as offline.
    QTest::newRow("offline indicator is little-endian") << 0x00 << 0x00 << 0x00 << 0x00 << 0x01000000u << 0x0u;
    QTest::newRow("10 00 00 0F is all clear") << 0x10 << 0x00 << 0x00 << 0x0F << 0u << 0x0u;
    QTest::newRow("10 00 00 00 gives 0: no table lists A 10") << 0x10 << 0x00 << 0x00 << 0x00 << 0u << 0x0u;
    QTest::newRow("all clear needs C 00") << 0x10 << 0x00 << 0x03 << 0x0F << 0u << 0x4u;
    QTest::newRow("all clear needs B 00") << 0x10 << 0x01 << 0x00 << 0x0F << 0u << 0x200u;
    QTest::newRow("D is used only for all clear") << 0x1C << 0x00 << 0x00 << 0xFF << 0u << 0x10u;
    // A 14 adds 0x110, B 04 adds 0x040 and C 03 adds 0x004, together 0x154.
    QTest::newRow("14 04 03 gives 0x154") << 0x14 << 0x04 << 0x03 << 0x00 << 0u << 0x154u;
    QTest::newRow("3C 20 0C gives 0x09A") << 0x3C << 0x20 << 0x0C << 0x00 << 0u << 0x09Au;
    QTest::newRow("5C 01 0F gives 0x312") << 0x5C << 0x01 << 0x0F << 0x00 << 0u << 0x312u;
    QTest::newRow("A 80 with unlisted B and C gives 0") << 0x80 << 0x02 << 0x01 << 0x00 << 0u << 0x0u;
    QTest::newRow("A FF with unlisted B and C gives 0") << 0xFF << 0x10 << 0xFF << 0x00 << 0u << 0x0u;

    // Values match as whole bytes, not bit by bit: 1C contains all bits of 14, yet adds 0x010
    // instead of 0x110. Each row leaves the other bytes 0, so it shows one table entry by itself.
    const struct { int byte; quint32 adds; } tableA[] = {
        {0x14, 0x110}, {0x1C, 0x010}, {0x20, 0x008}, {0x38, 0x008},
        {0x3C, 0x018}, {0x40, 0x100}, {0x58, 0x100}, {0x5C, 0x110}};
    for (const auto &row : tableA)
        QTest::addRow("A %02X alone", row.byte) << row.byte << 0 << 0 << 0 << 0u << row.adds;
    const struct { int byte; quint32 adds; } tableB[] = {{0x01, 0x200}, {0x04, 0x040}, {0x08, 0x020}, {0x20, 0x080}};
    for (const auto &row : tableB)
        QTest::addRow("B %02X alone", row.byte) << 0 << row.byte << 0 << 0 << 0u << row.adds;
    const struct { int byte; quint32 adds; } tableC[] = {{0x03, 0x004}, {0x0C, 0x002}, {0x0F, 0x002}};
    for (const auto &row : tableC)
        QTest::addRow("C %02X alone", row.byte) << 0 << 0 << row.byte << 0 << 0u << row.adds;
}

#endif
