// Status word decoding: the standard table (level 2, then level 6 with "only if absent"),
// the custom table, and the order of the names; the one name a list is reported as.
#include "printerstate_kavrin.h"
#include "printerstatusnames.h"
#include "printertype.h"
#include "printervexo.h"

#include <QtTest>

// Checks how status words become names and how a list of names is reduced to the one that is
// reported. The first two pairs of methods feed words to the standard and the custom table,
// through both the direct function and the choice by printer type; the third pair checks the
// choice of the most severe name. The last test ties the parts together: it collects the names the
// decoders produce and requires the severity order to hold exactly those.
class TestPrinterStatusNames : public QObject
{
    Q_OBJECT

private slots:
    // Level 2 names come first, in the order of their table, and a level 6 name is appended only
    // if it is not there yet. For 0x90 and 0x80, both levels say offline and the name appears
    // once; with 0x400 instead, printing is new and goes to the end.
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
        // The bits are written in the order of the expected names, which is not numeric: 0x80,
        // offline, comes after 0x200000. Sorting the table by value would change the lists that
        // callers receive.
        QTest::newRow("every level-2 bit in table order")
            << (0x2u | 0x8 | 0x10 | 0x40 | 0x800 | 0x1000 | 0x40000 | 0x200000 | 0x80 | 0x400000) << 0u
            << QStringList{"PRINTER_STATUS_ERROR",          "PRINTER_STATUS_PAPER_JAM",
                           "PRINTER_STATUS_PAPER_OUT",      "PRINTER_STATUS_PAPER_PROBLEM",
                           "PRINTER_STATUS_OUTPUT_BIN_FULL", "PRINTER_STATUS_NOT_AVAILABLE",
                           "PRINTER_STATUS_NO_TONER",       "PRINTER_STATUS_OUT_OF_MEMORY",
                           "PRINTER_STATUS_OFFLINE",        "PRINTER_STATUS_DOOR_OPEN"};
        // The word has 25 bits set but gives 24 names: the missing one is 0x10, which the row
        // above shows to have no name on level 6.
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
        // Level 2 gives error and door open. Level 6 holds those two again, plus 0x200 and 0x1, so
        // only busy and paused are added behind them.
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
        // These three types share the standard table in statusList(). For Kavrin this is separate
        // from PrinterState_Kavrin::statusNames(), which decodes the status module's own word with
        // different bits.
        for (PrinterType type : {Typical, PosTerminal, Kavrin})
            QCOMPARE(PrinterStatusNames::statusList(type, level2, level6), names);
    }

    // The custom table gives other meanings to some of the same bits: 0x2 is a RAM error and not a
    // general error, and 0x800 is ticket out and not a full output bin. A word must therefore be
    // decoded with the table of its own printer type.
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
        // Level 6 has every bit set and still adds nothing, so the type alone decides that the
        // second word is ignored.
        QTest::newRow("level 6 is not decoded") << 0x10u << 0xFFFFFFFFu << QStringList{"PRINTER_STATUS_NO_PAPER"};
        QTest::newRow("paper out bit is no paper here") << 0x90u << 0u
                                                        << QStringList{"PRINTER_STATUS_NO_PAPER", "PRINTER_STATUS_OFFLINE"};
    }

    void customTable()
    {
        QFETCH(quint32, level2);
        QFETCH(quint32, level6);
        QFETCH(QStringList, names);
        // customStatusList() takes one word, while statusList() accepts both, so the second
        // comparison is the one that shows level 6 being dropped.
        QCOMPARE(PrinterStatusNames::customStatusList(level2), names);
        QCOMPARE(PrinterStatusNames::statusList(Custom, level2, level6), names);
    }

    // Most rows put two neighbouring conditions against each other, with the weaker one first, so
    // taking the first name of the list would fail. Together they fix chains such as door open,
    // paused, low paper, printing, busy. An empty list gives READY, and a name outside the order
    // loses to a known one but is still reported if it stands alone.
    void reportedStatus_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("reported");
        const auto n = [](const char *condition) { return QStringLiteral("PRINTER_STATUS_") + QLatin1String(condition); };

        QTest::newRow("nothing set: ready") << QStringList() << n("READY");
        QTest::newRow("one name: itself") << QStringList{n("PAUSED")} << n("PAUSED");
        QTest::newRow("paper out and door open") << QStringList{n("DOOR_OPEN"), n("PAPER_OUT")} << n("PAPER_OUT");
        QTest::newRow("offline before every other") << QStringList{n("PAPER_JAM"), n("ERROR"), n("OFFLINE")} << n("OFFLINE");
        QTest::newRow("not available before error") << QStringList{n("ERROR"), n("NOT_AVAILABLE")} << n("NOT_AVAILABLE");
        QTest::newRow("error before paper out") << QStringList{n("PAPER_OUT"), n("ERROR")} << n("ERROR");
        QTest::newRow("no paper before a jam") << QStringList{n("PAPER_JAM"), n("NO_PAPER")} << n("NO_PAPER");
        QTest::newRow("jam before an open cover") << QStringList{n("NO_COVER"), n("PAPER_JAM")} << n("PAPER_JAM");
        QTest::newRow("open cover before a cut error") << QStringList{n("CUT_ERROR"), n("NO_COVER")} << n("NO_COVER");
        QTest::newRow("door open before paused") << QStringList{n("PAUSED"), n("DOOR_OPEN")} << n("DOOR_OPEN");
        QTest::newRow("paused before low paper") << QStringList{n("LOW_PAPER"), n("PAUSED")} << n("PAUSED");
        QTest::newRow("low paper before printing") << QStringList{n("PRINTING"), n("LOW_PAPER")} << n("LOW_PAPER");
        QTest::newRow("printing before busy") << QStringList{n("BUSY"), n("PRINTING")} << n("PRINTING");
        QTest::newRow("a paused queue printing a job") << QStringList{n("PAUSED"), n("PRINTING")} << n("PAUSED");
        QTest::newRow("status module: drawer, battery, low paper")
            << QStringList{n("CASHDRAWER_OPEN"), n("BATTERY_LOW"), n("LOW_PAPER")} << n("LOW_PAPER");
        QTest::newRow("an unknown name ranks last") << QStringList{QStringLiteral("SOMETHING"), n("BUSY")} << n("BUSY");
        QTest::newRow("an unknown name alone is itself") << QStringList{QStringLiteral("SOMETHING")} << "SOMETHING";
    }

    void reportedStatus()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, reported);
        QCOMPARE(PrinterStatusNames::reportedStatus(names), reported);
        // The order of the list does not matter.
        std::reverse(names.begin(), names.end());
        QCOMPARE(PrinterStatusNames::reportedStatus(names), reported);
    }

    // Adding a name to a table or decoder without giving it a place in severityOrder() fails here,
    // and so does leaving a name in the order after its last producer is gone.
    void everyNameHasARank()
    {
        // A name missing from the order would lose against every known name.
        QSet<QString> produced;
        for (const auto *table : {&PrinterStatusNames::customTable(), &PrinterStatusNames::standardLevel2Table(),
                                  &PrinterStatusNames::standardLevel6Table()})
            for (const StatusBitName &entry : *table)
                produced << QString::fromLatin1(entry.name);
        // Tries the eleven bits from 0x1 to 0x400 one at a time. A combined word would miss names,
        // since battery hides the errors and low paper hides paper out.
        for (quint32 bit = 1; bit != 0x800; bit <<= 1)
            for (const QString &name : PrinterState_Kavrin::statusNames(bit))
                produced << name;
        // Goes through all 256 values of a status byte, so no knowledge of its layout is needed.
        // The loop counter is an int because a char could not count to 256.
        for (int byte = 0; byte < 256; ++byte)
            for (const QString &name : PrinterVexo::statusForByte(QByteArray(1, char(byte)), {}))
                produced << name;
        const QStringList &order = PrinterStatusNames::severityOrder();
        for (const QString &name : qAsConst(produced))
            QVERIFY2(order.contains(name), qPrintable(name));
        // The set drops duplicates, so equal sizes mean that no name is listed twice. As each
        // produced name was found in the order above, the equal counts on the next line then prove
        // that the two hold the same names.
        QCOMPARE(QSet<QString>(order.cbegin(), order.cend()).size(), order.size());
        QCOMPARE(order.size(), produced.size());
    }
};

QTEST_GUILESS_MAIN(TestPrinterStatusNames)
#include "tst_printerstatusnames.moc"
