// Status word decoding: the standard table (level 2, then level 6 with "only if absent"),
// the custom table, and the order of the names.
#include "printerstatusnames.h"
#include "printertype.h"

#include <QtTest>

class TestPrinterStatusNames : public QObject
{
    Q_OBJECT

private slots:
    void standardTable_data()
    {
        QTest::addColumn<quint32>("level2");
        QTest::addColumn<quint32>("level6");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("nothing set") << 0u << 0u << QStringList();
        QTest::newRow("paper out then offline") << 0x90u << 0u
                                                << QStringList{"PRINTER_STATUS_PAPER_OUT", "PRINTER_STATUS_OFFLINE"};
        QTest::newRow("level-6 offline is already there")
            << 0x90u << 0x80u << QStringList{"PRINTER_STATUS_PAPER_OUT", "PRINTER_STATUS_OFFLINE"};
        QTest::newRow("level-6 printing is appended")
            << 0x90u << 0x400u
            << QStringList{"PRINTER_STATUS_PAPER_OUT", "PRINTER_STATUS_OFFLINE", "PRINTER_STATUS_PRINTING"};
        QTest::newRow("level-6 paper out bit names nothing") << 0u << 0x10u << QStringList();
        QTest::newRow("every level-2 bit in table order")
            << (0x2u | 0x8 | 0x10 | 0x40 | 0x800 | 0x1000 | 0x40000 | 0x200000 | 0x80 | 0x400000) << 0u
            << QStringList{"PRINTER_STATUS_ERROR",          "PRINTER_STATUS_PAPER_JAM",
                           "PRINTER_STATUS_PAPER_OUT",      "PRINTER_STATUS_PAPER_PROBLEM",
                           "PRINTER_STATUS_OUTPUT_BIN_FULL", "PRINTER_STATUS_NOT_AVAILABLE",
                           "PRINTER_STATUS_NO_TONER",       "PRINTER_STATUS_OUT_OF_MEMORY",
                           "PRINTER_STATUS_OFFLINE",        "PRINTER_STATUS_DOOR_OPEN"};
        QTest::newRow("every level-6 bit in table order") << 0u << 0x1FFFFFFu
            << QStringList{"PRINTER_STATUS_BUSY",           "PRINTER_STATUS_DOOR_OPEN",
                           "PRINTER_STATUS_ERROR",          "PRINTER_STATUS_INITIALIZING",
                           "PRINTER_STATUS_IO_ACTIVE",      "PRINTER_STATUS_MANUAL_FEED",
                           "PRINTER_STATUS_NO_TONER",       "PRINTER_STATUS_NOT_AVAILABLE",
                           "PRINTER_STATUS_OFFLINE",        "PRINTER_STATUS_OUT_OF_MEMORY",
                           "PRINTER_STATUS_OUTPUT_BIN_FULL", "PRINTER_STATUS_PAGE_PUNT",
                           "PRINTER_STATUS_PAPER_JAM",      "PRINTER_STATUS_PAPER_PROBLEM",
                           "PRINTER_STATUS_PAUSED",         "PRINTER_STATUS_PENDING_DELETION",
                           "PRINTER_STATUS_POWER_SAVE",     "PRINTER_STATUS_PRINTING",
                           "PRINTER_STATUS_PROCESSING",     "PRINTER_STATUS_SERVER_UNKNOWN",
                           "PRINTER_STATUS_TONER_LOW",      "PRINTER_STATUS_USER_INTERVENTION",
                           "PRINTER_STATUS_WAITING",        "PRINTER_STATUS_WARMING_UP"};
        QTest::newRow("names on both levels appear once, in level-2 place")
            << (0x400000u | 0x2) << (0x200u | 0x400000 | 0x2 | 0x1)
            << QStringList{"PRINTER_STATUS_ERROR", "PRINTER_STATUS_DOOR_OPEN", "PRINTER_STATUS_BUSY",
                           "PRINTER_STATUS_PAUSED"};
        QTest::newRow("bits no table lists are ignored") << 0x1u << 0x2000000u << QStringList();
    }

    void standardTable()
    {
        QFETCH(quint32, level2);
        QFETCH(quint32, level6);
        QFETCH(QStringList, names);
        QCOMPARE(PrinterStatusNames::standardStatusList(level2, level6), names);
        for (int type : {int(Typical), int(PosTerminal), int(Kavrin)})
            QCOMPARE(PrinterStatusNames::statusList(type, level2, level6), names);
    }

    void customTable_data()
    {
        QTest::addColumn<quint32>("level2");
        QTest::addColumn<quint32>("level6");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("nothing set") << 0u << 0u << QStringList();
        QTest::newRow("every bit in table order")
            << (0x10u | 0x20000 | 0x800 | 0x400000 | 0x400 | 0x2000 | 0x40000 | 0x8 | 0x100000 | 0x2 | 0x80) << 0u
            << QStringList{"PRINTER_STATUS_NO_PAPER",  "PRINTER_STATUS_LOW_PAPER", "PRINTER_STATUS_TICKET_OUT",
                           "PRINTER_STATUS_NO_COVER",  "PRINTER_STATUS_SPOOLING",  "PRINTER_STATUS_OVER_TEMP",
                           "PRINTER_STATUS_HLVOLT",    "PRINTER_STATUS_PAPER_JAM", "PRINTER_STATUS_CUT_ERROR",
                           "PRINTER_STATUS_RAM_ERROR", "PRINTER_STATUS_OFFLINE"};
        QTest::newRow("level 6 is not decoded") << 0x10u << 0xFFFFFFFFu << QStringList{"PRINTER_STATUS_NO_PAPER"};
        QTest::newRow("paper out bit is no paper here") << 0x90u << 0u
                                                        << QStringList{"PRINTER_STATUS_NO_PAPER", "PRINTER_STATUS_OFFLINE"};
    }

    void customTable()
    {
        QFETCH(quint32, level2);
        QFETCH(quint32, level6);
        QFETCH(QStringList, names);
        QCOMPARE(PrinterStatusNames::customStatusList(level2), names);
        QCOMPARE(PrinterStatusNames::statusList(Custom, level2, level6), names);
    }
};

QTEST_GUILESS_MAIN(TestPrinterStatusNames)
#include "tst_printerstatusnames.moc"
