// The CUPS state table: every row turns a CUPS printer state or reason into the spooler
// flag the status tables name, and the names come out as the standard table gives them.
#include "cupsstatemap.h"
#include "printerstatusnames.h"
#include "printertype.h"

#include <QtTest>

// Checks two table-driven conversions: a CUPS state number with its reason strings into a spooler
// reading, and one reason string into its keyword without the severity suffix. The expected
// reading is given as two separate flag words, because some conditions show up in level 6 only,
// and the expected names are worked out from both words together. The rows and suffixes tests run
// once for each row of their data functions and build their input from that row alone, so rows can
// be added or moved freely.
class TestCupsStateMap : public QObject
{
    Q_OBJECT

private slots:
    void rows_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<quint32>("level2");
        QTest::addColumn<quint32>("level6");
        QTest::addColumn<QStringList>("names");

        // The column is declared as int and QTest checks the type of each value streamed into a
        // row, so the state is held as an int here and cast with int() in the rows that use
        // another state.
        const int idle = CupsStateMap::Idle;
        QTest::newRow("idle, none") << idle << QStringList{"none"} << 0u << 0u << QStringList();
        // The pause appears in level 6 alone, as 0x1, while level 2 stays 0. The name must still
        // come out, so the name lookup cannot rely on level 2.
        QTest::newRow("stopped is paused") << int(CupsStateMap::Stopped) << QStringList{"paused"} << 0u << 0x1u
                                           << QStringList{"PRINTER_STATUS_PAUSED"};
        // With an empty reason list, the 0x400 flag can only come from the state number.
        QTest::newRow("processing is printing") << int(CupsStateMap::Processing) << QStringList() << 0u << 0x400u
                                                << QStringList{"PRINTER_STATUS_PRINTING"};
        QTest::newRow("media-empty-error") << idle << QStringList{"media-empty-error"} << 0x10u << 0x10u
                                           << QStringList{"PRINTER_STATUS_PAPER_OUT"};
        QTest::newRow("media-empty-warning") << idle << QStringList{"media-empty-warning"} << 0x10u << 0x10u
                                             << QStringList{"PRINTER_STATUS_PAPER_OUT"};
        QTest::newRow("media-jam-error") << idle << QStringList{"media-jam-error"} << 0x8u << 0x8u
                                         << QStringList{"PRINTER_STATUS_PAPER_JAM"};
        QTest::newRow("door-open-error") << idle << QStringList{"door-open-error"} << 0x400000u << 0x400000u
                                         << QStringList{"PRINTER_STATUS_DOOR_OPEN"};
        QTest::newRow("cover-open-report") << idle << QStringList{"cover-open-report"} << 0x400000u << 0x400000u
                                           << QStringList{"PRINTER_STATUS_DOOR_OPEN"};
        QTest::newRow("toner-empty-error") << idle << QStringList{"toner-empty-error"} << 0x40000u << 0x40000u
                                           << QStringList{"PRINTER_STATUS_NO_TONER"};
        QTest::newRow("marker-supply-empty-warning") << idle << QStringList{"marker-supply-empty-warning"} << 0x40000u
                                                     << 0x40000u << QStringList{"PRINTER_STATUS_NO_TONER"};
        // A low supply sets 0x20000 in level 6 only, unlike an empty one, which sets 0x40000 in
        // both words.
        QTest::newRow("toner-low-report") << idle << QStringList{"toner-low-report"} << 0u << 0x20000u
                                          << QStringList{"PRINTER_STATUS_TONER_LOW"};
        QTest::newRow("marker-supply-low-warning") << idle << QStringList{"marker-supply-low-warning"} << 0u
                                                   << 0x20000u << QStringList{"PRINTER_STATUS_TONER_LOW"};
        QTest::newRow("offline-report") << idle << QStringList{"offline-report"} << 0x80u << 0x80u
                                        << QStringList{"PRINTER_STATUS_OFFLINE"};
        QTest::newRow("offline") << idle << QStringList{"offline"} << 0x80u << 0x80u
                                 << QStringList{"PRINTER_STATUS_OFFLINE"};
        QTest::newRow("output-area-full-warning") << idle << QStringList{"output-area-full-warning"} << 0x800u
                                                  << 0x800u << QStringList{"PRINTER_STATUS_OUTPUT_BIN_FULL"};
        // The last reason ends in "-errorx", which is not a suffix to cut, so a match on the
        // beginning "media-empty" would wrongly report paper out.
        QTest::newRow("unknown reasons are ignored")
            << idle << QStringList{"media-low-report", "other", "media-empty-errorx"} << 0u << 0u << QStringList();
        // The reasons arrive as paused, door, paper, but the names come out as paper, door,
        // paused: the table decides the order, not the input. Level 2 is 0x400010 and level 6 is
        // 0x400011, the extra 1 being the pause.
        QTest::newRow("several at once, in table order")
            << int(CupsStateMap::Stopped) << QStringList{"paused", "door-open-error", "media-empty-error"}
            << (0x10u | 0x400000) << (0x1u | 0x10 | 0x400000)
            << QStringList{"PRINTER_STATUS_PAPER_OUT", "PRINTER_STATUS_DOOR_OPEN", "PRINTER_STATUS_PAUSED"};
    }

    void rows()
    {
        QFETCH(int, state);
        QFETCH(QStringList, reasons);
        QFETCH(quint32, level2);
        QFETCH(quint32, level6);
        QFETCH(QStringList, names);

        std::vector<std::string> raw;
        for (const QString &r : reasons)
            raw.push_back(r.toStdString());
        // The job count of 4 has no link to the state or the reasons; it must come through
        // unchanged.
        const SpoolerReading reading = CupsStateMap::toReading(state, raw, 4);
        QCOMPARE(quint32(reading.level2Status), level2);
        QCOMPARE(quint32(reading.level6Status), level6);
        QCOMPARE(reading.jobs, 4);
        // A flag such as 0x10 stands in both words, yet its name must be listed once.
        QCOMPARE(PrinterStatusNames::statusList(Typical, reading.level2Status, reading.level6Status), names);
    }

    void suffixes_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("error") << "media-jam-error" << "media-jam";
        QTest::newRow("warning") << "toner-low-warning" << "toner-low";
        QTest::newRow("report") << "offline-report" << "offline";
        QTest::newRow("no suffix") << "paused" << "paused";
        // Cutting the suffix here would leave an empty keyword, so the text is kept whole.
        QTest::newRow("only a suffix") << "-error" << "-error";
    }

    void suffixes()
    {
        QFETCH(QString, reason);
        QFETCH(QString, keyword);
        QCOMPARE(QString::fromStdString(CupsStateMap::reasonKeyword(reason.toStdString())), keyword);
    }
};

// No window system is needed, as only strings and numbers are converted.
QTEST_GUILESS_MAIN(TestCupsStateMap)
#include "tst_cupsstatemap.moc"
