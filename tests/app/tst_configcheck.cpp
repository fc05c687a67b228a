// The configuration's values the agent cannot use, each found with what it does instead: ports,
// printer kinds, paper sizes, groups it never reads, and an empty printer name on a system
// without a default printer.
#include "configcheck.h"
#include "configwarnings.h"
#include "inifile.h"
#include "inifixture.h"
#include "printqueuelister.h"
#include "privatecupsd.h"
#include "testtime.h"

#include <QtTest>


namespace {
// The spooler's answer, as the agent gets it.
PrintQueues systemQueues()
{
    // The spy is connected before list() is called. wait() counts only signals that arrive while
    // it runs the event loop, so this relies on the answer coming after list() has returned.
    PrintQueueLister lister;
    QSignalSpy listed(&lister, &PrintQueueLister::listed);
    lister.list();
    // On a timeout the result carries a made-up queue name, so a caller comparing names fails with
    // "(no answer)" in its output and can't take silence for a system without queues.
    if (!listed.wait(TestTime::scaled(10000)))
        return PrintQueues{{QStringLiteral("(no answer)")}, QString()};
    // The first emission's first argument, unpacked from its QVariant. If it held another type,
    // value() would give a default-constructed PrintQueues.
    return listed.first().first().value<PrintQueues>();
}
} // namespace

// The table rows pass their queues by hand, so they don't depend on the machine's printers;
// queuesOfARealSpooler() asks the private scheduler for them. The tests write the same ini file in
// turn, so each sets up its own content before it checks anything.
class TestConfigCheck : public QObject
{
    Q_OBJECT

    // Started before anything asks the print system: the client library keeps the first
    // scheduler address it used.
    PrivateCupsd m_cupsd;

private slots:
    // Qt Test runs this once before the tests. If the scheduler doesn't start, the failure here
    // keeps the test functions from running.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_cupsd.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_cupsd.stop(); }
    void problems_data();
    void problems();
    void eachWarnedOnceAndKeptForTheWindow();
    void refusedFileHasNoFurtherProblems();
    void queuesOfARealSpooler();
    void queueProblemWaitsForTheQueues();
};

// Each row is one configuration: file content, command line values, the queues the system is said
// to have, and the problems expected. A row with an empty expected list proves that the value is
// accepted.
void TestConfigCheck::problems_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<QVariantMap>("commandLine");
    QTest::addColumn<PrintQueues>("queues");
    // The patterns are searched for, not matched whole: ^ and $ are written where the start or end
    // of the message matters.
    QTest::addColumn<QStringList>("expected"); // one pattern per problem, in order

    // The three states of a print system: queues with a default, queues without one, and no queue.
    // Most rows use the first, so that the printer name adds no problem of its own.
    const PrintQueues withDefault{{"Q", "Kiosk"}, "Q"};
    const PrintQueues noDefault{{"Q", "Kiosk"}, QString()};
    const PrintQueues none{{}, QString()};
    // Appended to rows about other groups so that a queue is named and the row's own problem
    // stands alone.
    const QByteArray printer("[Printer]\nprinterName=Q\n");
    // The $ makes this list the end of the message, so a kind added after the last one breaks the
    // row that uses it.
    const QString kinds("The kinds are: typical, custom, posterminal, kavrin, vexo, vexo58, vexo80$");

    QTest::newRow("a sound file") << QByteArray("[Common]\nserverPort=8080\n[Log]\nlogDebug=false\n" + printer)
                                  << QVariantMap{} << withDefault << QStringList{};
    // Without a file even a system with no queue gives no problem, unlike a file that lacks a
    // [Printer] group, further down.
    QTest::newRow("no file, no command line") << QByteArray() << QVariantMap{} << none << QStringList{};

    QTest::newRow("port not a number") << QByteArray("[Common]\nserverPort=abc\n" + printer) << QVariantMap{}
                                       << withDefault
                                       << QStringList{"^serverPort in \\[Common\\] is \"abc\", not a number: the server "
                                                      "address is used without a port"};
    // An empty value counts as not a number, unlike 0, and is shown as (empty) instead of a pair
    // of quotes.
    QTest::newRow("port empty") << QByteArray("[Common]\nserverPort=\n" + printer) << QVariantMap{} << withDefault
                                << QStringList{"^serverPort in \\[Common\\] is \\(empty\\), not a number"};
    QTest::newRow("port above 65535") << QByteArray("[Common]\nserverPort=70000\n" + printer) << QVariantMap{}
                                      << withDefault
                                      << QStringList{"^serverPort in \\[Common\\] is 70000, out of range: a port is a "
                                                     "number from 1 to 65535"};
    // -1 does parse as a number, so it gets the range message and not the "not a number" one.
    QTest::newRow("port negative") << QByteArray("[Common]\nserverPort=-1\n" + printer) << QVariantMap{} << withDefault
                                   << QStringList{"is -1, out of range"};
    // 65535 is the highest port accepted. The lower-case [common] must neither be reported as
    // unknown nor cost the port its check.
    QTest::newRow("port 65535 and a group in another case")
        << QByteArray("[common]\nserverPort=65535\n" + printer) << QVariantMap{} << withDefault << QStringList{};
    // 0 lies outside 1 to 65535 but is accepted as a deliberate choice, so it must not get the
    // range message.
    QTest::newRow("port 0 asks for an address without a port")
        << QByteArray("[Common]\nserverPort=0\n" + printer) << QVariantMap{} << withDefault << QStringList{};
    // The message names the option, -port, and not the key serverPort, because there is no group
    // in a file to point to.
    QTest::newRow("-port abc on the command line, no file")
        << QByteArray() << QVariantMap{{"serverPort", "abc"}} << none
        << QStringList{"^-port on the command line is \"abc\", not a number"};

    QTest::newRow("unknown printer kind lists the kinds")
        << QByteArray("[Printer]\nprinterType=nonsense\nprinterName=Q\n") << QVariantMap{} << withDefault
        << QStringList{"^printerType \"nonsense\" in \\[Printer\\] is not a printer kind the agent knows; the typical "
                       "spooler printer is used\\. " + kinds};
    // The row passes no queue and no printer name. Had the kind fallen back to the typical spooler
    // printer, a queue problem would appear, so the empty list also shows that vexo80 was
    // recognised.
    QTest::newRow("printer kind in another case, with blanks")
        << QByteArray("[Printer]\nprinterType=  VEXO80 \n") << QVariantMap{} << none << QStringList{};
    // Settings=Hall moves the check to [Hall], and the message must name that group, where the
    // wrong value stands.
    QTest::newRow("unknown kind in the profile")
        << QByteArray("[Printer]\nSettings=Hall\nprinterName=Q\n[Hall]\nprinterType=vexo100\n") << QVariantMap{}
        << withDefault << QStringList{"^printerType \"vexo100\" in \\[Hall\\] is not a printer kind"};

    QTest::newRow("unknown paper size")
        << QByteArray("[Printer]\nprinterName=Q\npageSize=A77\n") << QVariantMap{} << withDefault
        << QStringList{"^pageSize \"A77\" in \\[Printer\\] is not a paper size the agent knows; A4 is used\\. The sizes "
                       "are: A4, B5, Letter, .*, Custom$"};
    QTest::newRow("paper size in another case") << QByteArray("[Printer]\nprinterName=Q\npageSize=letter\n")
                                                << QVariantMap{} << withDefault << QStringList{};
    // 58mm would be an unknown size for a spooler printer; for vexo58 the key is ignored.
    QTest::newRow("a serial printer has no paper size to check")
        << QByteArray("[Printer]\nprinterType=vexo58\npageSize=58mm\n") << QVariantMap{} << none << QStringList{};

    // [Printr] holds a printer key, so it is treated as a profile nobody chose, and the advice is
    // Settings=Printr instead of the nearest known group.
    QTest::newRow("misspelt group names the nearest")
        << QByteArray("[Common]\n[Printr]\nprinterName=Q\n[Printer]\nprinterName=Q\n") << QVariantMap{} << withDefault
        << QStringList{"^group \\[Printr\\] holds printer settings, but they are not used: Settings in \\[Printer\\] "
                       "names no profile; set Settings=Printr to use them$"};
    QTest::newRow("unknown group without printer keys")
        << QByteArray("[Comon]\nserverUrl=x\n" + printer) << QVariantMap{} << withDefault
        << QStringList{"^group \\[Comon\\] is not read by the agent: the nearest known group is \\[Common\\] \\(the "
                       "agent reads \\[Common\\], \\[Log\\], \\[Printer\\]\\)$"};
    // [Hall] is in use and stays unmentioned; only [Hall2] is reported, with the profile that was
    // chosen in its place.
    QTest::newRow("a spare profile while another is chosen")
        << QByteArray("[Printer]\nSettings=Hall\n[Hall]\nprinterName=Q\n[Hall2]\nprinterName=Kiosk\n") << QVariantMap{}
        << withDefault << QStringList{"^group \\[Hall2\\] holds printer settings, but they are not used: Settings in "
                                      "\\[Printer\\] names \\[Hall\\]; set Settings=Hall2"};
    // Both separators, / and \, mark a sub-group, and its parent decides whether it is known.
    QTest::newRow("sub-groups of known groups")
        << QByteArray("[Printer/margins]\nleft=1\n[Log\\extra]\na=1\n" + printer) << QVariantMap{} << withDefault
        << QStringList{};
    // Eight unknown groups give six messages: G1 to G5 by name, then one that counts the other
    // three.
    QTest::newRow("many unknown groups: five, then a count")
        << QByteArray("[G1]\n[G2]\n[G3]\n[G4]\n[G5]\n[G6]\n[G7]\n[G8]\n" + printer) << QVariantMap{} << withDefault
        << QStringList{"^group \\[G1\\]", "^group \\[G2\\]", "^group \\[G3\\]", "^group \\[G4\\]", "^group \\[G5\\]",
                       "^3 more groups the agent does not read are not listed$"};

    // The queue names in the pattern are those of noDefault, so a row using this text has to pass
    // that value.
    const QString noDefaultText("^printerName in \\[Printer\\] is empty or not set, which means the system's default "
                                "printer, but this system has no default printer: no ticket can be printed\\. Set "
                                "printerName to one of the queues \\(Q, Kiosk\\) or make one of them the default "
                                "\\(on Linux: lpadmin -d QUEUE; on Windows: .*\\)$");
    QTest::newRow("empty printer name, no default printer")
        << QByteArray("[Printer]\nprinterName=\n") << QVariantMap{} << noDefault << QStringList{noDefaultText};
    QTest::newRow("no [Printer] group at all, no default printer")
        << QByteArray("[Common]\nDevID=1\n") << QVariantMap{} << noDefault << QStringList{noDefaultText};
    QTest::newRow("empty printer name, no queue at all")
        << QByteArray("[Printer]\nprinterName=\n") << QVariantMap{} << none
        << QStringList{"but this system has no print queue at all: no ticket can be printed\\. Install the printer's "
                       "queue"};
    QTest::newRow("empty printer name with a default printer")
        << QByteArray("[Printer]\nprinterName=\n") << QVariantMap{} << withDefault << QStringList{};
    // The queue name is taken from the chosen profile, so the missing printerName in [Printer]
    // doesn't matter although there is no default.
    QTest::newRow("the profile names the queue") << QByteArray("[Printer]\nSettings=Hall\n[Hall]\nprinterName=Q\n")
                                                 << QVariantMap{} << noDefault << QStringList{};
    QTest::newRow("printing to files needs no queue")
        << QByteArray("[Printer]\noutputFile=/tmp/out\n") << QVariantMap{} << none << QStringList{};
    QTest::newRow("a serial printer needs no queue")
        << QByteArray("[Printer]\nprinterType=vexo80\n") << QVariantMap{} << none << QStringList{};
}

void TestConfigCheck::problems()
{
    QFETCH(QByteArray, ini);
    QFETCH(QVariantMap, commandLine);
    QFETCH(PrintQueues, queues);
    QFETCH(QStringList, expected);
    // A null array means no file, so the one left by an earlier row has to be removed; an empty
    // array would write an empty file.
    if (ini.isNull())
        IniFixture::removeIni();
    else
        IniFixture::writeIni(ini);

    const QStringList problems = configurationProblems(iniFilePath(), commandLine, queues);
    // The sizes are compared first: a failure returns here and prints every problem, and the loop
    // below can't index past the end.
    QVERIFY2(problems.size() == expected.size(), qPrintable(problems.join('\n')));
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(problems.at(i).contains(QRegularExpression(expected.at(i))), qPrintable(problems.at(i)));
}

void TestConfigCheck::eachWarnedOnceAndKeptForTheWindow()
{
    IniFixture::writeIni("[Common]\nserverPort=8o80\n[Printer]\nprinterType=vexo-80\nprinterName=Q\n");
    // The spy counts warnings from here on, so those raised before this test don't matter.
    QSignalSpy warned(ConfigWarnings::instance(), &ConfigWarnings::warned);
    // Qt Test also fails the test if an announced message never comes, so these two lines check
    // the log as well as silence it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^serverPort in \\[Common\\] is \"8o80\""));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^printerType \"vexo-80\" in \\[Printer\\]"));
    const QStringList first = checkConfiguration(iniFilePath(), {});
    QCOMPARE(first.size(), 2);
    QCOMPARE(warned.count(), 2);
    // Checked again (after a save, say): found again, but not logged again.
    QCOMPARE(checkConfiguration(iniFilePath(), {}), first);
    QCOMPARE(warned.count(), 2);
    // Just the last two entries are compared, since the list may hold others from before.
    QCOMPARE(Config::warnings().mid(Config::warnings().size() - 2), first);
}

void TestConfigCheck::refusedFileHasNoFurtherProblems()
{
    // The refusal is the one error; nothing in the file is looked at.
    QByteArray bytes("[Printr]\nserverPort=abc\n");
    // The padding alone reaches the limit; the 24 bytes of text before it take the content over.
    bytes += QByteArray(int(IniFile::MaxFileSize), ';');
    IniFixture::writeIni(bytes);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("is not read: it is \\d+ bytes, more than the limit"));
    // Read normally, this content would give an unknown group and, with no queue passed, a printer
    // problem. The empty list shows that both checks are skipped.
    QCOMPARE(configurationProblems(iniFilePath(), {}, PrintQueues{}), QStringList{});
}

void TestConfigCheck::queuesOfARealSpooler()
{
    // The scheduler of this test with one queue and, at first, no default printer.
    QString error;
    QVERIFY2(m_cupsd.addTestBackendQueue("Talony", &error), qPrintable(error));
    IniFixture::writeIni("[Printer]\nprinterType=typical\nprinterName=\n");

    PrintQueues queues = systemQueues();
    QCOMPARE(queues.names, QStringList{"Talony"});
    QCOMPARE(queues.defaultName, QString());
    const QStringList problems = configurationProblems(iniFilePath(), {}, queues);
    QCOMPARE(problems.size(), 1);
    // A plain text search, unlike the table's patterns, so the brackets and dots stand for
    // themselves.
    QVERIFY2(problems.first().contains("no default printer: no ticket can be printed. Set printerName to one of the "
                                       "queues (Talony) or make one of them the default (on Linux: lpadmin -d QUEUE"),
             qPrintable(problems.first()));

    // Made the default as the warning says: nothing to warn about.
    QVERIFY(m_cupsd.run("lpadmin", {"-d", "Talony"}));
    // The earlier result is a snapshot, so the spooler has to be asked again to see the new
    // default.
    queues = systemQueues();
    QCOMPARE(queues.defaultName, QStringLiteral("Talony"));
    QCOMPARE(configurationProblems(iniFilePath(), {}, queues), QStringList{});
}

void TestConfigCheck::queueProblemWaitsForTheQueues()
{
    // At start-up the spooler is not asked: the default-printer problem comes with its answer.
    IniFixture::writeIni("[Common]\nserverPort=8o81\n[Printer]\nprinterType=typical\nprinterName=\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^serverPort in \\[Common\\] is \"8o81\""));
    const QStringList atStart = checkConfiguration(iniFilePath(), {});
    QCOMPARE(atStart.size(), 1);
    QVERIFY2(atStart.first().startsWith("serverPort in [Common]"), qPrintable(atStart.first()));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no default printer: no ticket can be printed. Set printerName "
                                                          "to one of the queues \\(Q\\)"));
    // The port in the file is still wrong, yet one problem comes back: this check reports on the
    // queue alone.
    const QStringList answered = checkQueueConfiguration(iniFilePath(), PrintQueues{{"Q"}, QString()});
    QCOMPARE(answered.size(), 1);
    QCOMPARE(checkQueueConfiguration(iniFilePath(), PrintQueues{{"Q"}, "Q"}), QStringList{});

    // A serial printer has no queue to find.
    IniFixture::writeIni("[Printer]\nprinterType=vexo58\nprinterName=\n");
    QCOMPARE(checkQueueConfiguration(iniFilePath(), PrintQueues{}), QStringList{});
}

// Supplies main() and runs the private slots. The moc output is included below because the
// Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestConfigCheck)
#include "tst_configcheck.moc"
