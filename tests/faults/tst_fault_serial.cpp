// The real agent with a serial receipt printer on a pseudo-terminal: the far end vanishes and
// comes back (the agent reports the printer offline without burning a core, then ready again,
// and prints on the returned line), the printer floods the line with status bytes (the latest
// state is reported within a few polls), and the printer stops taking data (each ticket is given
// up in bounded time, the printer is reported offline until it takes data again, and the agent
// still ends at once when asked to).
#include "agentprocess.h"
#include "faultsupport.h"
#include "nodepeer.h"
#include "ptypair.h"
#include "testtime.h"

#include <QtTest>

class FaultSerialTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Faults::usePrivateNetwork(); }
    void init();
    void cleanup();
    void farEndVanishesAndReturns();
    void floodOfStatusBytes();
    void printerThatTakesNoData();
    void terminateWhileATicketIsHeld();

private:
    // The agent on the pty with a 200 ms status poll, subscribed at the broker.
    void startAgent();
    // Tickets 1 to count, published to the agent's command channel.
    bool publishTickets(int count);

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<Faults::AgentOnBroker> m_rig;
};

void FaultSerialTest::init()
{
    m_pty = std::make_unique<PtyPair>();
    m_rig = std::make_unique<Faults::AgentOnBroker>();
}

void FaultSerialTest::cleanup()
{
    m_rig.reset();
    m_pty.reset();
}

void FaultSerialTest::startAgent()
{
    QString error;
    QVERIFY2(m_pty->start(&error), qPrintable(error));
    QVERIFY2((error = m_rig->start("printerType=vexo58\nupdateInterval=200\nportName=" + m_pty->agentPath().toUtf8() + "\n"))
                 .isEmpty(),
             qPrintable(error));
}

bool FaultSerialTest::publishTickets(int count)
{
    for (int n = 1; n <= count; ++n) {
        if (!m_rig->publish(n))
            return false;
    }
    return true;
}

void FaultSerialTest::farEndVanishesAndReturns()
{
    startAgent();
    QVERIFY(m_pty->write(QByteArray(1, '\x02')));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_READY"), 5000));

    for (int round = 1; round <= 3; ++round) {
        m_pty->stopRelay();
        QVERIFY2(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_OFFLINE"), 5000), qPrintable(QString::number(round)));
        // Gone for a while: the reopening attempts must stay cheap.
        const double before = Faults::cpuSeconds(m_rig->pid());
        QTest::qWait(1500); // the time the device stays unplugged
        const double used = Faults::cpuSeconds(m_rig->pid()) - before;
        QVERIFY2(used >= 0 && used < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1.5 s offline").arg(used)));

        QString error;
        QVERIFY2(m_pty->start(&error), qPrintable(error));
        QVERIFY(m_pty->write(QByteArray(1, '\x02')));
        QVERIFY2(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_READY"), 5000), qPrintable(QString::number(round)));
    }
    QVERIFY(m_rig->agent().logLines(QStringLiteral("lost:")).size() >= 3);
    QVERIFY(m_rig->agent().logLines(QStringLiteral("open again")).size() >= 3);

    // The returned line carries the next ticket.
    QVERIFY(m_rig->broker().command({{QStringLiteral("cmd"), QStringLiteral("publish")},
                               {QStringLiteral("destination"), QStringLiteral("/device/1/command")},
                               {QStringLiteral("body"), Faults::ticketBody(1)}}));
    QVERIFY(m_pty->read(1000, 10000).size() == 1000);
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultSerialTest::floodOfStatusBytes()
{
    startAgent();
    // Far more status bytes than the polls take: the last one is the printer's state.
    const double before = Faults::cpuSeconds(m_rig->pid());
    QVERIFY(m_pty->write(QByteArray(200000, '\x02') + QByteArray(1, '\x05')));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_NO_PAPER"), 3000));
    QVERIFY(m_pty->write(QByteArray(200000, '\x04')));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_LOW_PAPER"), 3000));
    const double used = Faults::cpuSeconds(m_rig->pid()) - before;
    qInfo("%.2f s of CPU for 400 000 status bytes", used);
    QVERIFY(used < 2.0);
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultSerialTest::printerThatTakesNoData()
{
    startAgent();
    // The printer says it is ready for the next 30 s of polls (one status byte is taken every
    // 500 ms), but then takes nothing more: its buffer is full, as on a real printer.
    QVERIFY(m_pty->write(QByteArray(60, '\x02')));
    QVERIFY(m_rig->waitForStatus(QStringLiteral("PRINTER_STATUS_READY"), 5000));
    QVERIFY(m_pty->pause());
    const int readyAt = Faults::statusEvents(m_rig->broker().events()).size();

    // About five of these tickets fill the line; each later one waits 4 s for nothing.
    QVERIFY(publishTickets(12));
    const QString givenUp = QStringLiteral("vexo port \"%1\" takes no data: ticket given up after 4000 ms").arg(m_pty->agentPath());
    QVERIFY2(m_rig->agent().waitForLog(givenUp, 1, 30000), qPrintable(m_rig->agent().errorString()));
    const auto portLog = [this] { return m_rig->agent().logLines(QStringLiteral("vexo port")).join(QLatin1Char('\n')); };
    QTRY_VERIFY2_WITH_TIMEOUT(Faults::statusEvents(m_rig->broker().events()).mid(readyAt).contains(QStringLiteral("PRINTER_STATUS_OFFLINE")),
                              qPrintable(portLog()), TestTime::scaled(3000));
    const int offlineAt = Faults::statusEvents(m_rig->broker().events()).mid(readyAt).indexOf(QStringLiteral("PRINTER_STATUS_OFFLINE")) + readyAt;
    QCOMPARE(m_rig->agent().logLines(givenUp, QStringLiteral("WARNING")).size(), 1);
    // The next ticket is tried, and given up in its turn: the printer thread keeps going, and
    // the printer stays offline for the server whatever its status bytes say, unless the port
    // took bytes meanwhile (a loaded machine's pty finds room for a few now and then).
    QVERIFY2(m_rig->agent().waitForLog(givenUp, 2, 10000), qPrintable(m_rig->agent().errorString()));
    QVERIFY2(Faults::statusEvents(m_rig->broker().events()).mid(offlineAt).count(QStringLiteral("PRINTER_STATUS_READY"))
                 <= m_rig->agent().logLines(QStringLiteral("takes data again")).size(),
             qPrintable(portLog()));

    // The printer takes data again: reported ready again once it says so, and the tickets still
    // waiting are printed, starting on a row.
    QVERIFY(m_pty->resume());
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (!Faults::statusEvents(m_rig->broker().events()).mid(offlineAt).contains(QStringLiteral("PRINTER_STATUS_READY"))
           && !timer.hasExpired(20000)) {
        QVERIFY(m_pty->write(QByteArray(1, '\x02')));
        received += m_pty->read(1 << 20, 300);
    }
    QVERIFY(Faults::statusEvents(m_rig->broker().events()).mid(offlineAt).contains(QStringLiteral("PRINTER_STATUS_READY")));
    QVERIFY(!m_rig->agent().logLines(QStringLiteral("takes data again"), QStringLiteral("WARNING")).isEmpty());
    for (QByteArray part = m_pty->read(1 << 20, 1000); !part.isEmpty(); part = m_pty->read(1 << 20, 1000))
        received += part;
    QVERIFY2(received.size() % 72 == 0, qPrintable(QString::number(received.size())));
    const int givenUpCount = m_rig->agent().logLines(givenUp).size();
    QVERIFY2(givenUpCount >= 2 && givenUpCount < 12, qPrintable(QString::number(givenUpCount)));
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
}

void FaultSerialTest::terminateWhileATicketIsHeld()
{
    startAgent();
    QVERIFY(m_pty->pause());
    QVERIFY(publishTickets(12));
    // The line is full and a ticket is held by it; more wait behind.
    const QString givenUp = QStringLiteral("takes no data: ticket given up");
    QVERIFY2(m_rig->agent().waitForLog(givenUp, 1, 30000), qPrintable(m_rig->agent().errorString()));
    QVERIFY2(m_rig->agent().waitForLog(QStringLiteral("print formatted html text"),
                                 m_rig->agent().logLines(QStringLiteral("print formatted html text")).size() + 1, 5000),
             qPrintable(m_rig->agent().errorString()));

    QElapsedTimer clock;
    clock.start();
    QVERIFY2(m_rig->agent().terminate(), qPrintable(m_rig->agent().errorString()));
    const qint64 took = clock.elapsed();
    qInfo("the agent ended %lld ms after SIGTERM", took);
    QVERIFY(!m_rig->agent().logLines(QStringLiteral("printing stopped"), QStringLiteral("WARNING")).isEmpty());
    QVERIFY(m_rig->agent().logLines(QStringLiteral("printer thread did not end")).isEmpty());
    // The ticket in hand had seconds of its give-up time left.
    QVERIFY2(took < 3000, qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(FaultSerialTest)
#include "tst_fault_serial.moc"
