// The rule from printer status lists to the status events the server gets: one name per list,
// sent once subscribed, again after every subscription, otherwise only when it changes.
#include "printerstatusrelay.h"

#include <QtTest>

class TestPrinterStatusRelay : public QObject
{
    Q_OBJECT

private slots:
    void events_data()
    {
        // Steps: "sub" a subscription, "down" the connection ends, otherwise the printer's list
        // with its names separated by "+" ("-" for the empty list). Expected: every name sent.
        QTest::addColumn<QStringList>("steps");
        // The names are listed without their common prefix, in the order they were sent. A step
        // that sends nothing leaves no entry.
        QTest::addColumn<QStringList>("sent");

        QTest::newRow("nothing before the subscription")
            << QStringList{QStringLiteral("PAUSED"), QStringLiteral("DOOR_OPEN")} << QStringList();
        // States that arrive before a subscription are remembered but not queued: DOOR_OPEN
        // replaces PAUSED, and only the last is sent.
        QTest::newRow("the last state after the subscription")
            << QStringList{QStringLiteral("PAUSED"), QStringLiteral("DOOR_OPEN"), QStringLiteral("sub")}
            << QStringList{QStringLiteral("DOOR_OPEN")};
        // No list so far is not the same as an empty list. The first sends nothing, the second
        // means a healthy printer and sends READY.
        QTest::newRow("no state yet: nothing at the subscription")
            << QStringList{QStringLiteral("sub")} << QStringList();
        QTest::newRow("first healthy poll after the subscription")
            << QStringList{QStringLiteral("sub"), QStringLiteral("-")} << QStringList{QStringLiteral("READY")};
        QTest::newRow("paused then resumed")
            << QStringList{QStringLiteral("sub"), QStringLiteral("PAUSED"), QStringLiteral("-")}
            << QStringList{QStringLiteral("PAUSED"), QStringLiteral("READY")};
        QTest::newRow("every poll the same: once")
            << QStringList{QStringLiteral("sub"), QStringLiteral("LOW_PAPER"), QStringLiteral("LOW_PAPER"), QStringLiteral("LOW_PAPER")}
            << QStringList{QStringLiteral("LOW_PAPER")};
        // Severity decides, not the place in the list: PAPER_OUT wins as second name and again as
        // first. The second list differs from the first but yields the same name, so nothing more
        // is sent.
        QTest::newRow("two names: the most severe, once")
            << QStringList{QStringLiteral("sub"), QStringLiteral("DOOR_OPEN+PAPER_OUT"), QStringLiteral("PAPER_OUT+DOOR_OPEN+PRINTING")}
            << QStringList{QStringLiteral("PAPER_OUT")};
        // READY goes out for the first empty list. While the connection is down, OFFLINE and then
        // PAUSED are only remembered, so the next subscription sends PAUSED and OFFLINE is never
        // sent.
        QTest::newRow("a change while down: the state after the next subscription")
            << QStringList{QStringLiteral("sub"), QStringLiteral("-"), QStringLiteral("down"), QStringLiteral("OFFLINE"),
                           QStringLiteral("PAUSED"), QStringLiteral("sub")}
            << QStringList{QStringLiteral("READY"), QStringLiteral("PAUSED")};
        QTest::newRow("unchanged across a reconnection: sent again")
            << QStringList{QStringLiteral("sub"), QStringLiteral("-"), QStringLiteral("down"), QStringLiteral("sub")}
            << QStringList{QStringLiteral("READY"), QStringLiteral("READY")};
        // The second sub repeats PAUSED at once, and the equal list after it is no change, which
        // makes two events and not three.
        QTest::newRow("a second subscription on the same connection: sent again")
            << QStringList{QStringLiteral("sub"), QStringLiteral("PAUSED"), QStringLiteral("sub"), QStringLiteral("PAUSED")}
            << QStringList{QStringLiteral("PAUSED"), QStringLiteral("PAUSED")};
    }

    // Plays a row's steps on one relay, which carries its state from step to step. A subscription
    // and a status list each return the event to send, or an empty string for none; a
    // disconnection returns nothing.
    void events()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        const QString prefix = QStringLiteral("PRINTER_STATUS_");
        PrinterStatusRelay relay;
        QStringList got;
        for (const QString &step : steps) {
            QString out;
            if (step == QLatin1String("sub")) {
                out = relay.subscribed();
            } else if (step == QLatin1String("down")) {
                relay.disconnected();
            } else {
                // The step - leaves this list empty. DOOR_OPEN+PAPER_OUT becomes two names, each
                // with the prefix put back as the relay expects it.
                QStringList names;
                if (step != QLatin1String("-"))
                    for (const QString &condition : step.split(QLatin1Char('+')))
                        names << prefix + condition;
                out = relay.printerStatus(names);
            }
            if (!out.isEmpty())
                got << out.mid(prefix.size());
        }
        QCOMPARE(got, sent);
    }
};

QTEST_GUILESS_MAIN(TestPrinterStatusRelay)
#include "tst_printerstatusrelay.moc"
