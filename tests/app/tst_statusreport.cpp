// The health rules and the status document: each rule on its own and in combination, the
// document's fields and bound, and the exit code a received document stands for.
#include "statusreport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
// A healthy agent: subscribed, its queue ready.
AgentStatus healthy()
{
    // The baseline the tests below start from. health() changes one aspect of a copy per row, so a
    // reason that turns up comes from that change. The row "subscribed and ready" proves that the
    // baseline itself gives "ok" with no reasons. Fields not set here keep the defaults of
    // AgentStatus.
    AgentStatus status;
    status.version = QStringLiteral("1.0");
    status.pid = 4711;
    status.uptimeSeconds = 300;
    status.server.url = QStringLiteral("ws://queue.example:8080/vorta-dev-service");
    status.server.state = QStringLiteral("subscribed");
    // A fixed UTC time, so that documentFields() can compare the written text exactly.
    status.server.subscribedSince = QDateTime(QDate(2027, 1, 4), QTime(8, 30), Qt::UTC);
    status.server.lastFrameSecondsAgo = 2;
    status.server.linkQuality = QStringLiteral("Подключено");
    status.printer.configured = true;
    status.printer.kind = QStringLiteral("typical");
    status.printer.name = QStringLiteral("Kiosk");
    status.printer.state = QStringList{QStringLiteral("PRINTER_STATUS_READY")};
    return status;
}

// Says how health() alters the baseline for a row. Rows that vary only the printer's state or the
// time since a refusal use NoChange, as those two have columns of their own.
enum Change { NoChange, Connecting, Disconnected, LowLink, NoPrinter, FilePrinter, ReadOnlyFolder };
} // namespace
// Lets the enum travel through QVariant, which addColumn and QFETCH need. The macro specialises a
// Qt template, so it has to stand outside the namespace.
Q_DECLARE_METATYPE(Change)

class TestStatusReport : public QObject
{
    Q_OBJECT

private slots:
    void health_data();
    void health();
    void documentFields();
    void documentStaysWithinItsBound();
    void exitCodeOfAnswer_data();
    void exitCodeOfAnswer();
};

// Each row gives a change to the baseline, the inputs that go with it, and the expected health
// word and reasons. The reasons are compared as an ordered list, so their wording and order are
// both part of the rule.
void TestStatusReport::health_data()
{
    QTest::addColumn<Change>("change");
    // Used only by the Connecting and Disconnected rows; health() ignores it for the others. The
    // values are written as qint64(...) because a row's data must have exactly the column's type.
    QTest::addColumn<qint64>("secondsWithoutSubscription");
    QTest::addColumn<QStringList>("printerState");
    // -1 stands for no refusal, and 0 or more is the age of the last one in seconds.
    QTest::addColumn<qint64>("secondsSinceRefused");
    QTest::addColumn<QString>("health");
    QTest::addColumn<QStringList>("reasons");

    const QStringList ready{"PRINTER_STATUS_READY"};
    const QStringList none;
    QTest::newRow("subscribed and ready") << NoChange << qint64(0) << ready << qint64(-1) << "ok" << none;
    QTest::newRow("printing") << NoChange << qint64(0) << QStringList{"PRINTER_STATUS_PRINTING", "PRINTER_STATUS_BUSY"}
                              << qint64(-1) << "ok" << none;
    QTest::newRow("no state reported yet") << NoChange << qint64(0) << none << qint64(-1) << "ok" << none;
    // An unknown status name does not count against the printer, so a new name alone cannot turn
    // the health bad.
    QTest::newRow("a name outside the vocabulary") << NoChange << qint64(0) << QStringList{"PRINTER_STATUS_NEW_THING"}
                                                   << qint64(-1) << "ok" << none;
    // With the next row this pins the limit: 10 seconds without a subscription is still "ok", 11
    // is "down".
    QTest::newRow("connecting for 10 s: not yet down") << Connecting << qint64(10) << ready << qint64(-1) << "ok" << none;
    QTest::newRow("connecting for 11 s") << Connecting << qint64(11) << ready << qint64(-1) << "down"
                                         << QStringList{"Not subscribed to the server for 11 s."};
    QTest::newRow("disconnected for an hour") << Disconnected << qint64(3600) << ready << qint64(-1) << "down"
                                              << QStringList{"Not subscribed to the server for 3600 s."};
    QTest::newRow("low link quality") << LowLink << qint64(0) << ready << qint64(-1) << "degraded"
                                      << QStringList{"The link to the server is of low quality."};
    QTest::newRow("low paper") << NoChange << qint64(0) << QStringList{"PRINTER_STATUS_LOW_PAPER"} << qint64(-1)
                               << "degraded" << QStringList{"The printer reports PRINTER_STATUS_LOW_PAPER."};
    QTest::newRow("toner low") << NoChange << qint64(0) << QStringList{"PRINTER_STATUS_TONER_LOW"} << qint64(-1)
                               << "degraded" << QStringList{"The printer reports PRINTER_STATUS_TONER_LOW."};
    QTest::newRow("refused a minute ago") << NoChange << qint64(0) << ready << qint64(60) << "degraded"
                                          << QStringList{"A ticket was refused 60 s ago."};
    // With the next row this pins the other end: a refusal counts at 3599 seconds and no longer at
    // 3600.
    QTest::newRow("refused 3599 s ago") << NoChange << qint64(0) << ready << qint64(3599) << "degraded"
                                        << QStringList{"A ticket was refused 3599 s ago."};
    QTest::newRow("refused an hour ago") << NoChange << qint64(0) << ready << qint64(3600) << "ok" << none;
    // Each of these names alone is enough for "down". The name doubles as the row's title, so a
    // failure tells which one broke.
    for (const char *name : {"PRINTER_STATUS_OFFLINE", "PRINTER_STATUS_NO_PAPER", "PRINTER_STATUS_PAPER_OUT",
                             "PRINTER_STATUS_DOOR_OPEN", "PRINTER_STATUS_PAUSED", "PRINTER_STATUS_SERVER_UNKNOWN",
                             "PRINTER_STATUS_NOT_AVAILABLE", "PRINTER_STATUS_PAPER_JAM"}) {
        QTest::newRow(name) << NoChange << qint64(0) << QStringList{name} << qint64(-1) << "down"
                            << QStringList{QStringLiteral("The printer reports %1.").arg(name)};
    }
    // Four causes at once. The open door comes first because it means "down", although it stands
    // second in the printer's list. The degraded reasons follow in the order link, printer,
    // refused ticket. The worst cause decides the health word, and the milder ones are still
    // listed.
    QTest::newRow("down reasons before degraded ones")
        << LowLink << qint64(0) << QStringList{"PRINTER_STATUS_LOW_PAPER", "PRINTER_STATUS_DOOR_OPEN"} << qint64(5)
        << "down"
        << QStringList{"The printer reports PRINTER_STATUS_DOOR_OPEN.", "The link to the server is of low quality.",
                       "The printer reports PRINTER_STATUS_LOW_PAPER.", "A ticket was refused 5 s ago."};
    // Among reasons of equal weight, the server's comes before the printer's.
    QTest::newRow("server and printer down") << Disconnected << qint64(30) << QStringList{"PRINTER_STATUS_OFFLINE"}
                                             << qint64(-1) << "down"
                                             << QStringList{"Not subscribed to the server for 30 s.",
                                                            "The printer reports PRINTER_STATUS_OFFLINE."};
    QTest::newRow("no printer configured") << NoPrinter << qint64(0) << none << qint64(-1) << "down"
                                           << QStringList{"No printer is configured."};
    // A file printer's spooler state says nothing; its folder does.
    QTest::newRow("file printer, folder writable") << FilePrinter << qint64(0) << QStringList{"PRINTER_STATUS_OFFLINE"}
                                                   << qint64(-1) << "ok" << none;
    // The printer says it is ready, yet the folder alone makes this "down".
    QTest::newRow("file printer, folder not writable")
        << ReadOnlyFolder << qint64(0) << ready << qint64(-1) << "down"
        << QStringList{"The output folder /srv/tickets cannot be written."};
}

// Builds the status for a row, then checks the result twice: on the evaluated object, and again on
// the JSON document made from the same status.
void TestStatusReport::health()
{
    QFETCH(Change, change);
    QFETCH(qint64, secondsWithoutSubscription);
    QFETCH(QStringList, printerState);
    QFETCH(qint64, secondsSinceRefused);
    QFETCH(QString, health);
    QFETCH(QStringList, reasons);

    AgentStatus status = healthy();
    // Set before the switch on purpose: the NoPrinter case replaces the whole printer, which also
    // drops this state.
    status.printer.state = printerState;
    status.tickets.secondsSinceRefused = secondsSinceRefused;
    switch (change) {
    case NoChange:
        break;
    // Both states lose the subscription time and get the row's number of seconds. They differ only
    // in the state word, and the same limit applies to both.
    case Connecting:
    case Disconnected:
        status.server.state = change == Connecting ? QStringLiteral("connecting") : QStringLiteral("disconnected");
        status.server.subscribedSince = QDateTime();
        status.server.secondsWithoutSubscription = secondsWithoutSubscription;
        break;
    case LowLink:
        status.server.lowLinkQuality = true;
        break;
    case NoPrinter:
        // A default-built printer counts as not configured.
        status.printer = AgentStatus::Printer();
        break;
    // Both cases print to a folder and share its name; only folderWritable differs, true for the
    // first and false for the second.
    case FilePrinter:
    case ReadOnlyFolder:
        status.printer.printsToFile = true;
        status.printer.name = QStringLiteral("/srv/tickets");
        status.printer.folderWritable = change == FilePrinter;
        break;
    }

    const StatusHealth evaluated = StatusReport::evaluate(status);
    QCOMPARE(evaluated.name(), health);
    QCOMPARE(evaluated.reasons, reasons);
    // Works out the expected code from the health word: "ok" is 0, "degraded" is 1, and what
    // remains, "down" in these rows, is 2.
    const int exitCode = health == QLatin1String("ok") ? 0 : health == QLatin1String("degraded") ? 1 : 2;
    QCOMPARE(evaluated.exitCode(), exitCode);
    // The document says the same, and the asker reads the same exit code from it.
    const QByteArray document = StatusReport::document(status);
    const QJsonObject root = QJsonDocument::fromJson(document).object();
    QCOMPARE(root.value("health").toString(), health);
    QCOMPARE(root.value("reasons").toVariant().toStringList(), reasons);
    QCOMPARE(StatusReport::exitCodeOf(document), exitCode);
}

// Fills the fields with known values and reads them back from the parsed document, so a renamed
// key or a changed type fails here.
void TestStatusReport::documentFields()
{
    AgentStatus status = healthy();
    // The three counters have different values, so swapping two of them in the document would be
    // noticed.
    status.tickets.printed = 12;
    status.tickets.failed = 1;
    status.tickets.refused = 2;
    status.tickets.lastAt = QDateTime(QDate(2027, 1, 4), QTime(9, 15, 30), Qt::UTC);
    status.tickets.lastResult = QStringLiteral("printed");
    status.server.reconnects = 3;
    status.printer.backlog = 4;
    status.printer.state = QStringList{"PRINTER_STATUS_PRINTING", "PRINTER_STATUS_LOW_PAPER"};

    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(StatusReport::document(status), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(root.value("version").toString(), QString("1.0"));
    QCOMPARE(root.value("pid").toInt(), 4711);
    QCOMPARE(root.value("uptimeSeconds").toInt(), 300);
    const QJsonObject server = root.value("server").toObject();
    QCOMPARE(server.value("url").toString(), status.server.url);
    QCOMPARE(server.value("state").toString(), QString("subscribed"));
    QCOMPARE(server.value("subscribedSince").toString(), QString("2027-01-04T08:30:00Z"));
    QCOMPARE(server.value("lastFrameSecondsAgo").toInt(), 2);
    QCOMPARE(server.value("reconnects").toInt(), 3);
    QCOMPARE(server.value("linkQuality").toString(), QString("Подключено"));
    const QJsonObject printer = root.value("printer").toObject();
    QCOMPARE(printer.value("kind").toString(), QString("typical"));
    QCOMPARE(printer.value("name").toString(), QString("Kiosk"));
    QCOMPARE(printer.value("state").toVariant().toStringList(), status.printer.state);
    QCOMPARE(printer.value("backlog").toInt(), 4);
    const QJsonObject tickets = root.value("tickets").toObject();
    QCOMPARE(tickets.value("printed").toInt(), 12);
    QCOMPARE(tickets.value("failed").toInt(), 1);
    QCOMPARE(tickets.value("refused").toInt(), 2);
    QCOMPARE(tickets.value("lastAt").toString(), QString("2027-01-04T09:15:30Z"));
    QCOMPARE(tickets.value("lastResult").toString(), QString("printed"));

    // What has not happened yet is null, not a made-up value.
    const AgentStatus fresh = AgentStatus();
    const QJsonObject empty = QJsonDocument::fromJson(StatusReport::document(fresh)).object();
    // isNull() is false for a missing key, which reads as undefined. These checks therefore need
    // the key to be present with a null value.
    QVERIFY(empty.value("server").toObject().value("subscribedSince").isNull());
    QVERIFY(empty.value("server").toObject().value("lastFrameSecondsAgo").isNull());
    QVERIFY(empty.value("tickets").toObject().value("lastAt").isNull());
    QVERIFY(empty.value("tickets").toObject().value("lastResult").isNull());
}

// Overfills the texts and the list of states, then checks that the document is still valid JSON,
// within the limit, and right about the health.
void TestStatusReport::documentStaysWithinItsBound()
{
    // The longest texts the settings and a printer can hand over: control characters (escaped
    // six-fold in JSON), characters of three UTF-8 bytes, names beyond any real status name.
    const QString hostile = QString(5000, QChar(0x01)) + QString(5000, QChar(0x4e2d)) + QString(5000, QLatin1Char('"'));
    AgentStatus status = healthy();
    status.version = status.server.url = status.server.linkQuality = hostile;
    status.printer.kind = status.printer.name = status.tickets.lastResult = hostile;
    // With the READY entry from healthy() and the OFFLINE one below, the list holds 1002 names.
    for (int i = 0; i < 1000; ++i)
        status.printer.state << QStringLiteral("PRINTER_STATUS_") + hostile;
    status.printer.state << QStringLiteral("PRINTER_STATUS_OFFLINE");
    status.server.state = QStringLiteral("disconnected");
    // 100 seconds is past the limit of 10, and the recent refusal below adds a degraded reason, so
    // the reasons take up room in the document too.
    status.server.secondsWithoutSubscription = 100;
    status.tickets.secondsSinceRefused = 1;
    status.printer.printsToFile = false;

    const QByteArray document = StatusReport::document(status);
    QVERIFY2(document.size() <= StatusReport::documentLimitBytes, qPrintable(QString::number(document.size())));
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(document, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The array must be cut to exactly the limit, neither longer nor dropped altogether.
    QCOMPARE(root.value("printer").toObject().value("state").toArray().size(), StatusReport::stateNamesLimit);
    QCOMPARE(root.value("health").toString(), QString("down"));
    // Parsing turns an escaped control character back into the character itself, so this holds
    // only if it was left out or replaced before writing.
    QVERIFY(!root.value("server").toObject().value("url").toString().contains(QChar(0x01)));
}

// Answers as the asker might receive them. Codes 0 to 2 need a readable object with a known health
// word; the other rows give 3.
void TestStatusReport::exitCodeOfAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("ok") << QByteArray(R"({"health": "ok", "reasons": []})") << 0;
    QTest::newRow("degraded") << QByteArray(R"({"health": "degraded"})") << 1;
    QTest::newRow("down") << QByteArray(R"({"health": "down"})") << 2;
    // The document written when there is no answer must itself read as 3, so its health word may
    // not be one of the three known ones.
    QTest::newRow("unknown") << StatusReport::unknownDocument("No agent answered.") << 3;
    // The word is matched by case, so "OK" is not "ok".
    QTest::newRow("another health word") << QByteArray(R"({"health": "OK"})") << 3;
    QTest::newRow("no health") << QByteArray(R"({"pid": 1})") << 3;
    QTest::newRow("not JSON") << QByteArray("shown\n") << 3;
    QTest::newRow("an array") << QByteArray(R"(["ok"])") << 3;
    // The text already contains "health": "ok", but the object is not closed. It must fail as a
    // whole and not be read as healthy.
    QTest::newRow("cut short") << QByteArray(R"({"health": "ok", "rea)") << 3;
}

void TestStatusReport::exitCodeOfAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    QCOMPARE(StatusReport::exitCodeOf(answer), exitCode);
}

// The rules need no window, so this runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(TestStatusReport)
#include "tst_statusreport.moc"
