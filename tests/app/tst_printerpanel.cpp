// The window's printer panel against a private CUPS scheduler: the system's queues listed and
// refreshed, the fields of each kind, a save that writes only the changed lines of a file
// written by hand, a queue change the running printer takes at once, and a change of kind
// that offers the restart.
#include "inifixture.h"
#include "mainwindow.h"
#include "printermanager.h"
#include "printqueuelister.h"
#include "privatecupsd.h"
#include "privatenetwork.h"
#include "ptypair.h"
#include "testtime.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

// Drives a real MainWindow through widgets looked up by object name, then checks the outcome in
// the result label, in the ini file's bytes and in the scheduler. One private scheduler with the
// queues Alpha and Beta serves the whole run, while each test gets a new window built from its own
// ini text by makeWindow(). cleanup() destroys that window after each data row and resets what a
// test may have left behind: a paused scheduler and a shortened lister timeout. Tests that alter
// the shared scheduler further undo it themselves, by deleting an added queue, enabling a disabled
// one or draining a job.
class TestPrinterPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void queuesListedAndRefreshed();
    void stoppedSpoolerLeavesPanelResponsive();
    void portsListed();
    void fieldsOfEachKind_data();
    void fieldsOfEachKind();
    void saveWritesOnlyChangedLines_data();
    void saveWritesOnlyChangedLines();
    void newQueueAppliedWithoutRestart();
    void otherKindOffersRestart();
    void wrongNumberIsNotSaved();
    void testPrint_data();
    void testPrint();
    void testPrintSaysUnsavedPanel();
    void marginsKeyInTheSideFields();
    void liveStateAndLastTicket();
    void logFolderOpens();
    void supportBundleSaved();

private:
    // The ini is written before the window is constructed, so whatever the window loads at start
    // comes from this text. Assigning to m_window would destroy an earlier window only after the
    // new one exists; cleanup() empties the pointer between tests, so two windows do not overlap.
    void makeWindow(const QByteArray &ini)
    {
        IniFixture::writeIni(ini);
        m_window = std::make_unique<MainWindow>();
        m_window->init({});
    }
    // The lookup matches both the object name and the class, so a renamed widget or one of another
    // type stops the program in qFatal. Callers can therefore use the pointer unchecked.
    template <typename T>
    T *field(const char *name)
    {
        T *widget = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    // Picks the entry by its item data, the value stored in the ini, and not by the label the
    // operator sees. An unknown name gives index -1, which clears the selection.
    void chooseKind(const QString &name)
    {
        auto *kind = field<QComboBox>("cbPrinterType");
        kind->setCurrentIndex(kind->findData(name));
    }
    QString result() { return field<QLabel>("lblPrinterResult")->text(); }
    // Presses the save button and answers a restart prompt, if one comes, with "continue".
    bool savePanel()
    {
        bool prompted = false;
        // A modal prompt opened by the save keeps click() from returning until it is closed, so
        // the answer has to come from a timer that goes on firing inside the prompt's own event
        // loop.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&prompted] {
            // With no modal window open the active widget is null, the cast gives null too, and
            // the tick does nothing.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                prompted = true;
                for (QAbstractButton *button : box->buttons()) {
                    // The text must equal the button's wording exactly, since nothing else here
                    // closes the box.
                    if (button->text() == QStringLiteral("Продолжить без перезапуска"))
                        button->click();
                }
            }
        });
        answer.start();
        field<QPushButton>("pbSavePrinter")->click();
        // True means that a message box was seen, whichever way the save ended. The timer is
        // declared after the flag and so destroyed before it, which keeps the lambda from writing
        // to a dead variable.
        return prompted;
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the window talks to this scheduler.
    PrivateCupsd m_cupsd;
    std::unique_ptr<MainWindow> m_window;
};

void TestPrinterPanel::initTestCase()
{
    TestNetwork::usePrivateNetwork(); // the window's local server has a fixed port
    QString error;
    QVERIFY2(m_cupsd.start(&error), qPrintable(error));
    // Added once for the whole run. Alpha is the queue most ini texts name, and Beta is the other
    // one a test can switch to.
    for (const QString &queue : {QStringLiteral("Alpha"), QStringLiteral("Beta")})
        QVERIFY2(m_cupsd.addTestBackendQueue(queue, &error), qPrintable(error));
}

void TestPrinterPanel::cleanupTestCase()
{
    // Normally empty already, but cleanup() returns early when resuming fails, and then a window
    // is still here and must go before its scheduler stops.
    m_window.reset();
    m_cupsd.stop();
}

void TestPrinterPanel::cleanup()
{
    // Continued first: a window ending with its printer thread held by a stopped scheduler
    // would wait for it.
    QVERIFY(m_cupsd.resume());
    m_window.reset();
    // The timeout is shared by the whole program and outlives the test that shortened it.
    PrintQueueLister::timeoutMs() = PrintQueueLister::DefaultTimeoutMs;
}

// Follows the note beside the queue list through its three states, requested, not answering and
// empty, while measuring that the GUI thread is not held up by the spooler.
void TestPrinterPanel::stoppedSpoolerLeavesPanelResponsive()
{
    PrintQueueLister::timeoutMs() = 300;
    // Paused before the window is built, so that even the window's first request for the queues
    // gets no answer.
    QVERIFY(m_cupsd.pause());
    QElapsedTimer took;
    took.start();
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\nprinterName=Alpha\n");
    const qint64 initMs = took.elapsed();
    QVERIFY2(initMs < TestTime::scaled(3000), qPrintable(QString::number(initMs)));
    auto *queues = field<QComboBox>("cbPrinterName");
    auto *note = field<QLabel>("lblQueueListNote");
    // The name comes from the ini alone here, as no list has arrived yet.
    QCOMPARE(queues->currentText(), QString("Alpha"));
    QCOMPARE(note->text(), QString("Список очередей печати запрашивается…"));

    // The GUI thread's heartbeat while the spooler hangs: its longest gap.
    QElapsedTimer sinceBeat;
    // Started before the timer, so that the first beat is measured as well.
    sinceBeat.start();
    qint64 longestGap = 0;
    QTimer beat;
    beat.setInterval(20);
    // restart() returns the milliseconds since the previous beat and starts counting anew. A free
    // event loop gives gaps near 20; a handler blocking for 700 ms would delay the next beat by as
    // much and leave 700 here, above the unscaled limit of 500 checked below.
    connect(&beat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    beat.start();
    QTRY_COMPARE_WITH_TIMEOUT(note->text(), QString("Диспетчер печати не отвечает: список очередей появится, когда он ответит"),
                              TestTime::scaled(5000));
    // Times the click alone: a handler that waited for the spooler would keep click() from
    // returning for that long.
    took.restart();
    field<QPushButton>("pbRefreshPrinters")->click();
    const qint64 clickMs = took.elapsed();
    QVERIFY2(clickMs < TestTime::scaled(300), qPrintable(QString::number(clickMs)));
    QTest::qWait(300); // the GUI thread keeps beating after the click, the spooler still stopped
    // A stall inside click() is recorded only when the next beat fires, which is why the wait
    // stands before this check.
    QVERIFY2(longestGap < TestTime::scaled(500), qPrintable(QString::number(longestGap)));
    // The combo box still shows Alpha as typed text, but it is not an item, because the list has
    // not been filled.
    QCOMPARE(queues->findText("Alpha"), -1);
    QVERIFY(note->text().startsWith(QStringLiteral("Диспетчер печати не отвечает")));

    // No button is pressed after this point: once the spooler runs again, the list has to fill and
    // the note has to clear without the operator's help.
    QVERIFY(m_cupsd.resume());
    QTRY_VERIFY_WITH_TIMEOUT(queues->findText("Alpha") >= 0 && queues->findText("Beta") >= 0, TestTime::scaled(20000));
    QTRY_COMPARE_WITH_TIMEOUT(note->text(), QString(), TestTime::scaled(20000));
    QCOMPARE(queues->currentText(), QString("Alpha"));
}

// Checks the configured name both before and after the list arrives, because filling a combo box
// can easily move its selection to the first item.
void TestPrinterPanel::queuesListedAndRefreshed()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\nprinterName=Alpha\n");
    auto *queues = field<QComboBox>("cbPrinterName");
    QCOMPARE(queues->currentText(), QString("Alpha"));
    // The spooler answers on its own time; the panel fills its list then.
    QTRY_VERIFY_WITH_TIMEOUT(queues->findText("Alpha") >= 0, TestTime::scaled(10000));
    QVERIFY(queues->findText("Beta") >= 0);
    // Gamma must be missing now, or finding it after the refresh would prove nothing.
    QVERIFY(queues->findText("Gamma") < 0);
    QCOMPARE(queues->currentText(), QString("Alpha"));
    QCOMPARE(field<QLabel>("lblQueueListNote")->text(), QString());

    QString error;
    QVERIFY2(m_cupsd.addTestBackendQueue(QStringLiteral("Gamma"), &error), qPrintable(error));
    queues->setCurrentText("NotYetThere"); // free text survives a refresh
    field<QPushButton>("pbRefreshPrinters")->click();
    QTRY_VERIFY_WITH_TIMEOUT(queues->findText("Gamma") >= 0, TestTime::scaled(10000));
    QCOMPARE(queues->currentText(), QString("NotYetThere"));
    // Takes the extra queue out of the shared scheduler, so the tests that follow start with Alpha
    // and Beta again.
    QVERIFY(m_cupsd.run("lpadmin", {"-x", "Gamma"}));
}

// The configured port need not be one the system knows: its text has to stay in the box before and
// after the refresh.
void TestPrinterPanel::portsListed()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=vexo58\nportName=/tmp/ttyKiosk\n");
    auto *ports = field<QComboBox>("cbPortName");
    QCOMPARE(ports->currentText(), QString("/tmp/ttyKiosk"));
    QStringList system;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        system.append(info.portName());
    // Unlike the queue refresh, this one is checked without waiting, so the list must be complete
    // by the time click() returns.
    field<QPushButton>("pbRefreshPorts")->click();
    QStringList listed;
    for (int i = 0; i < ports->count(); ++i)
        listed.append(ports->itemText(i));
    // Compares names and order. On a machine without serial ports both lists are empty, and only
    // the kept text is then tested.
    QCOMPARE(listed, system);
    QCOMPARE(ports->currentText(), QString("/tmp/ttyKiosk"));
}

// The second column names those of the six fields checked by the test that must be shown for the
// kind; a field left out of it must be hidden.
void TestPrinterPanel::fieldsOfEachKind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("shown");
    const QStringList spooler{"cbPrinterName", "cbPaperWidth", "leLeftMargin"};
    QTest::newRow("typical") << "typical" << spooler;
    QTest::newRow("kavrin") << "kavrin" << spooler;
    QTest::newRow("vexo58") << "vexo58" << QStringList{"cbPortName", "cbUseBuffer"};
    QTest::newRow("vexo80") << "vexo80" << QStringList{"cbPortName", "leTopRows"};
}

// Starts from an ini without a [Printer] group and switches the kind in the panel, so the fields
// must follow the choice itself and not a loaded file.
void TestPrinterPanel::fieldsOfEachKind()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, shown);
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n");
    chooseKind(kind);
    for (const char *name : {"cbPrinterName", "cbPortName", "cbPaperWidth", "leLeftMargin", "leTopRows", "cbUseBuffer"}) {
        // Looked up as plain QWidget, since the names cover combo boxes, line edits and a check
        // box.
        QWidget *widget = m_window->findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY(widget);
        // isHidden() reports the widget's own state, so the answer does not depend on the window
        // or the page around it being on screen, as isVisible() would.
        QCOMPARE(!widget->isHidden(), shown.contains(QString::fromLatin1(name)));
    }
}

// A file written by hand in Notepad: CRLF line ends, comments, a profile group whose keys win.
void TestPrinterPanel::saveWritesOnlyChangedLines_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("widthText");
    QTest::addColumn<QByteArray>("expected");
    // The same bytes open the original and the expected text, so a save that dropped the comment
    // or turned CRLF into LF would fail in every row.
    const QByteArray head = "; kiosk 12\r\n[Common]\r\nserverPort=1\r\nbrowserstart=false\r\n";
    // Only 80 becomes 58. The capital in printerType=Custom stays too, although the panel works
    // with the lower-case name: a difference in case is not a change to save.
    QTest::newRow("width changed in [Printer]")
        << head + "[Printer]\r\nprinterType=Custom\r\nprinterName=Alpha\r\npageSize=Custom\r\ncustomWidth=80\r\n"
        << "58"
        << head + "[Printer]\r\nprinterType=Custom\r\nprinterName=Alpha\r\npageSize=Custom\r\ncustomWidth=58\r\n";
    // The file has no pageSize, and a width counts only with the custom paper, so typing 80 has to
    // add two lines at the end of the group: customWidth=80 and pageSize=Custom.
    QTest::newRow("first width adds the custom paper")
        << head + "[Printer]\r\nprinterType=custom\r\nprinterName=Alpha\r\n" << "80"
        << head + "[Printer]\r\nprinterType=custom\r\nprinterName=Alpha\r\ncustomWidth=80\r\npageSize=Custom\r\n";
    // Settings=Kiosk names the group whose keys win. The width goes from 80 to 72 there, and
    // [Printer] gains no line of its own, which the profile would override anyway.
    QTest::newRow("profile group gets the change")
        << head + "[Printer]\r\nSettings=Kiosk\r\nprinterType=custom\r\n[Kiosk]\r\nprinterName=Alpha\r\npageSize=custom\r\ncustomWidth=80\r\n"
        << "72"
        << head + "[Printer]\r\nSettings=Kiosk\r\nprinterType=custom\r\n[Kiosk]\r\nprinterName=Alpha\r\npageSize=custom\r\ncustomWidth=72\r\n";
}

// Saves twice. The first save must write exactly the expected bytes without a restart prompt; the
// second must find the panel and the file in agreement and leave the bytes alone.
void TestPrinterPanel::saveWritesOnlyChangedLines()
{
    QFETCH(QByteArray, original);
    QFETCH(QString, widthText);
    QFETCH(QByteArray, expected);
    makeWindow(original);
    field<QComboBox>("cbPaperWidth")->setCurrentText(widthText);
    QVERIFY(!savePanel());
    QCOMPARE(IniFixture::readIni(), expected);
    QCOMPARE(result(), QString("Настройки принтера сохранены и применены"));
    // Saved again unchanged: nothing to write.
    QVERIFY(!savePanel());
    QCOMPARE(result(), QString("Изменений нет"));
    QCOMPARE(IniFixture::readIni(), expected);
}

// Asks the running PrinterManager for its settings before and after the save, so the test sees
// what the printer really uses and not just what the file or the label says.
void TestPrinterPanel::newQueueAppliedWithoutRestart()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\nprinterName=Alpha\n");
    auto *manager = m_window->findChild<PrinterManager *>();
    QVERIFY(manager);
    QVERIFY(manager->isStarted());
    QSignalSpy answers(manager, &PrinterManager::objectChanged);
    // Sends the command and returns the printerName from the answer, which comes back through
    // objectChanged as a name and a map.
    const auto askedName = [&]() -> QString {
        // Answers from an earlier call are dropped first; otherwise the second call could return
        // the old Alpha at once.
        answers.clear();
        manager->startExecuteCommand(QStringLiteral("getprintersettings"), QVariant());
        for (int waited = 0; waited < 100; ++waited) {
            for (const QList<QVariant> &signal : qAsConst(answers)) {
                if (signal.at(0).toString() == QLatin1String("onPrinterSettings"))
                    return signal.at(1).toMap().value(QStringLiteral("printerName")).toString();
            }
            // wait() returns as soon as any signal comes, so unrelated ones only use up a round. A
            // hundred rounds of at most 100 ms bound the whole search to about ten seconds.
            answers.wait(100);
        }
        // An empty name after the last round matches neither queue, so a missing answer fails the
        // comparison.
        return QString();
    };
    QCOMPARE(askedName(), QString("Alpha"));

    field<QComboBox>("cbPrinterName")->setCurrentText("Beta");
    QVERIFY(!savePanel());
    QCOMPARE(result(), QString("Настройки принтера сохранены и применены"));
    QVERIFY(IniFixture::readIni().contains("printerName=Beta\n"));
    QCOMPARE(askedName(), QString("Beta"));
    // Checked on the pointer taken before the save: the same manager took the new queue and is
    // still running.
    QVERIFY(manager->isStarted());
}

// Moves from a spooler printer to a serial one. Here the prompt must appear, and savePanel()
// answers it by going on without a restart.
void TestPrinterPanel::otherKindOffersRestart()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\nprinterName=Alpha\n");
    chooseKind("vexo80");
    field<QComboBox>("cbPortName")->setCurrentText("/dev/ttyS7");
    QVERIFY(savePanel());
    QCOMPARE(result(), QString("Настройки принтера сохранены; они вступят в силу после перезапуска программы"));
    // printerType is replaced where it stood and portName is added at the end of the group.
    // printerName stays, although the new kind does not show that field.
    QCOMPARE(IniFixture::readIni(), QByteArray("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=vexo80\n"
                                               "printerName=Alpha\nportName=/dev/ttyS7\n"));
}

// A word in a number field stops the whole save: no prompt, a message naming the field, and a file
// equal to the original byte for byte.
void TestPrinterPanel::wrongNumberIsNotSaved()
{
    const QByteArray ini("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\n");
    makeWindow(ini);
    field<QLineEdit>("leLeftMargin")->setText("два");
    QVERIFY(!savePanel());
    QCOMPARE(result(), QString("Не сохранено: не число или меньше нуля в поле «Поле слева»"));
    QCOMPARE(IniFixture::readIni(), ini);
}

// The test ticket goes through the configured printer; the window says where it really went
// and how its job ended, whatever the printer's state says beside it.
void TestPrinterPanel::testPrint_data()
{
    // The printer and said columns may hold %FOLDER% and %PORT%, which testPrint() fills in,
    // because the folder and the pseudo-terminal exist only while a row runs. The message is
    // compared by its beginning, so a row may leave out the ending.
    QTest::addColumn<QByteArray>("printer");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("where"); // "queue", "folder", "port" or "" for nowhere
    QTest::newRow("a spooler queue") << QByteArray("printerType=custom\nprinterName=Alpha\npageSize=Custom\ncustomWidth=58\n")
                                     << "Пробный талон передан в очередь печати «Alpha»." << "queue";
    QTest::newRow("a queue the spooler does not have")
        << QByteArray("printerType=custom\nprinterName=Missing\n")
        << "Пробный талон не напечатан (очередь печати «Missing»): такой очереди в системе нет." << "";
    // A queue is named, yet the ticket goes into the folder: the window says so.
    QTest::newRow("printing into a folder")
        << QByteArray("printerType=typical\nprinterName=Alpha\noutputFile=%FOLDER%\n")
        << "Пробный талон записан в файл %FOLDER%/" << "folder";
    QTest::newRow("a serial port that is not there")
        << QByteArray("printerType=vexo80\nportName=/nonexistent/ttyVexo\n")
        << "Пробный талон не напечатан (порт /nonexistent/ttyVexo): порт не открыт." << "";
    // The printer answers no status request on a pseudo-terminal: offline, yet the bytes arrived.
    QTest::newRow("a serial printer on a pseudo-terminal")
        << QByteArray("printerType=vexo80\nportName=%PORT%\n") << "Пробный талон передан в порт %PORT%: " << "port";
}

// Presses the button, waits for the final message, then checks the place named in the third
// column. In all rows but the queue one it also checks that nothing reached Alpha.
void TestPrinterPanel::testPrint()
{
    QFETCH(QByteArray, printer);
    QFETCH(QString, said);
    QFETCH(QString, where);
    QTemporaryDir folder;
    PtyPair pty;
    QString error;
    if (where == QLatin1String("port"))
        QVERIFY2(pty.start(&error), qPrintable(error));
    // Takes the text by value, so the replacement works on a copy and the same helper serves both
    // the message and the ini.
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("%FOLDER%"), folder.path()).replace(QLatin1String("%PORT%"), pty.agentPath());
    };
    said = fill(said);
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\nDevID=12\n[Printer]\n" + fill(QString::fromUtf8(printer)).toUtf8());
    field<QPushButton>("pbTestPrint")->click();
    // The label contains this word while the ticket is under way, so its disappearance marks the
    // final message.
    QTRY_VERIFY_WITH_TIMEOUT(!result().contains(QStringLiteral("ждём")), TestTime::scaled(20000));
    QVERIFY2(result().startsWith(said), qPrintable(result()));
    // lpstat lists jobs as the queue name, a dash and a number, such as Alpha-7, so the prefix is
    // enough. A failed run of the command counts as not queued.
    const auto queued = [this] {
        QString jobs;
        return m_cupsd.run("lpstat", {"-o", "Alpha"}, &jobs) && jobs.contains("Alpha-");
    };
    // The spooler lists a submitted job a moment later.
    if (where == QLatin1String("queue"))
        QTRY_VERIFY_WITH_TIMEOUT(queued(), TestTime::scaled(10000));
    else
        QVERIFY(!queued());
    // The row's ini names Alpha as well, so one non-empty PDF here, together with the empty queue
    // above, shows that the folder took the ticket's place in the queue.
    if (where == QLatin1String("folder")) {
        const QStringList files = QDir(folder.path()).entryList({"*.pdf"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(result().contains(QDir(folder.path()).filePath(files.first())), qPrintable(result()));
        QVERIFY(QFileInfo(QDir(folder.path()).filePath(files.first())).size() > 0);
    }
    if (where == QLatin1String("port")) {
        // The count the window gives is what the far end received (besides the status polls).
        const QRegularExpressionMatch count = QRegularExpression(QStringLiteral(": (\\d+) байт")).match(result());
        QVERIFY2(count.hasMatch(), qPrintable(result()));
        const int bytes = count.captured(1).toInt();
        QVERIFY2(bytes > 1000, qPrintable(result()));
        QVERIFY(pty.read(bytes, TestTime::scaled(10000)).size() >= bytes);
    }
    // The test backend holds a job until it is released.
    QFile release(m_cupsd.controlFolder("Alpha") + "/release");
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();
    QVERIFY(m_cupsd.waitQueueEmpty("Alpha"));
    // Left in place, the file would let the next job through immediately, and lpstat might no
    // longer find it.
    QVERIFY(QFile::remove(release.fileName()));
}

// Printed with the saved settings while the panel shows others: the window says so.
void TestPrinterPanel::testPrintSaysUnsavedPanel()
{
    QTemporaryDir folder;
    makeWindow(QStringLiteral("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\n"
                              "printerName=Alpha\noutputFile=%1\n").arg(folder.path()).toUtf8());
    // Changes the panel only; the ini still says Alpha when the ticket is printed.
    field<QComboBox>("cbPrinterName")->setCurrentText("Beta");
    field<QPushButton>("pbTestPrint")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!result().contains(QStringLiteral("ждём")), TestTime::scaled(20000));
    // Compared by its ending, because the message begins with the outcome of the print itself.
    QVERIFY2(result().endsWith(QStringLiteral(" Напечатано по сохранённым настройкам: изменения в панели не сохранены.")),
             qPrintable(result()));
}

// The file's "margins" shows in both side fields; changing a side it overrides is refused.
void TestPrinterPanel::marginsKeyInTheSideFields()
{
    const QByteArray ini("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=custom\nmargins=3\n");
    makeWindow(ini);
    QCOMPARE(field<QLineEdit>("leLeftMargin")->text(), QString("3"));
    QCOMPARE(field<QLineEdit>("leRightMargin")->text(), QString("3"));
    // Only the right side differs from the file now. Written as rightMargin=5 it would have no
    // effect, since margins=3 would still win.
    field<QLineEdit>("leRightMargin")->setText("5");
    QVERIFY(!savePanel());
    QVERIFY2(result().startsWith(QStringLiteral("Не сохранено: «Поле справа» задаёт ключ margins=3")), qPrintable(result()));
    QCOMPARE(IniFixture::readIni(), ini);
}

// The state the server hears, in Russian; a ticket from the server sets the last ticket's time.
void TestPrinterPanel::liveStateAndLastTicket()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n[Printer]\nprinterType=typical\nprinterName=Beta\n"
               "updateInterval=200\n");
    auto *state = field<QLabel>("lblPrinterState");
    // Reaching the ready state first makes the paused text below a change and not a starting
    // value.
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Готов"), TestTime::scaled(10000));
    QVERIFY(m_cupsd.run("cupsdisable", {"Beta"}));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Печать приостановлена"), TestTime::scaled(10000));
    // Also hands Beta back to the shared scheduler in working order.
    QVERIFY(m_cupsd.run("cupsenable", {"Beta"}));
    QTRY_COMPARE_WITH_TIMEOUT(state->text(), QString("Готов"), TestTime::scaled(10000));
    // No ticket is printed in this test, so the label keeps its wording for none.
    QCOMPARE(field<QLabel>("lblLastTicket")->text(), QString("не было"));
}

// Collects the addresses that would otherwise open in the desktop's file manager.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name through the string given to setUrlHandler(), so it must remain a slot called
    // open that takes a QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

void TestPrinterPanel::logFolderOpens()
{
    makeWindow("[Common]\nserverPort=1\nbrowserstart=false\n");
    const QString folder = configurationFolder() + "/logs";
    QCOMPARE(field<QLabel>("lblLogFolder")->text(), QDir::toNativeSeparators(folder));
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    field<QPushButton>("pbOpenLogFolder")->click();
    // The handler is set for the whole program, so it is removed before the comparison, which
    // returns from the test when it fails.
    QDesktopServices::unsetUrlHandler("file");
    // The whole list is compared, so opening the folder twice would fail as well.
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

// Saves the bundle through the real file dialog, then reads the archive back with unzip: first its
// list of names, then the contents of two entries.
void TestPrinterPanel::supportBundleSaved()
{
    // The address includes a password, so that its masking in the bundled copy can be checked
    // below.
    makeWindow("[Common]\nserverUrl=kiosk:s3cret@127.0.0.1\nserverPort=1\nbrowserstart=false\nDevID=31\n"
               "[Printer]\nprinterType=custom\nprinterName=Alpha\n");
    QTemporaryDir stick;
    QTimer poll;
    poll.setInterval(20);
    // The button opens a modal dialog, and click() returns only after it closes, so this timer
    // finds the dialog and accepts it from inside.
    connect(&poll, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            // Stopped first, so that a later tick cannot accept the dialog a second time.
            poll.stop();
            dialog->setDirectory(stick.path());
            // Queued, so the dialog closes after this handler has returned and not from within it.
            // Calling by name also reaches the slot where it is not public.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    poll.start();
    // The bundle lists the spooler's last answer.
    QTRY_VERIFY_WITH_TIMEOUT(field<QComboBox>("cbPrinterName")->findText("Alpha") >= 0, TestTime::scaled(10000));
    field<QPushButton>("pbSupportBundle")->click();
    // The 31 is the DevID from the ini above; the rest of the name is left open.
    const QStringList zips = QDir(stick.path()).entryList({"VortaDevService-support-31-*.zip"});
    QVERIFY2(zips.size() == 1, qPrintable(result()));
    const QString zip = QDir(stick.path()).filePath(zips.first());
    QCOMPARE(result(), "Данные для поддержки сохранены: " + QDir::toNativeSeparators(zip));
    QProcess unzip;
    // Prints the entry names alone, one to a line, which the split below relies on.
    unzip.start("unzip", {"-Z1", zip});
    QVERIFY(unzip.waitForFinished(20000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString todaysLog = "logs/" + QDate::currentDate().toString("yyyy-MM-dd") + "-VortaDevService.log";
    for (const QString &name : {todaysLog, QString("VortaDevService.ini"), QString("version.txt"),
                                QString("printers.txt"), QString("ports.txt")})
        QVERIFY2(names.contains(name), qPrintable(names.join(", ")));
    // Writes the entry to standard output, so nothing is unpacked to disk. The earlier process has
    // finished and its output was read, so the object can be started again.
    unzip.start("unzip", {"-p", zip, "VortaDevService.ini"});
    QVERIFY(unzip.waitForFinished(20000));
    const QByteArray ini = unzip.readAllStandardOutput();
    // The user name and host must survive, with only the password replaced by asterisks. The
    // second condition catches a copy of it elsewhere in the file.
    QVERIFY2(ini.contains("serverUrl=kiosk:***@127.0.0.1") && !ini.contains("s3cret"), ini.constData());
    unzip.start("unzip", {"-p", zip, "printers.txt"});
    QVERIFY(unzip.waitForFinished(20000));
    QVERIFY(unzip.readAllStandardOutput().contains("Alpha"));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT classes are declared in this source file.
QTEST_MAIN(TestPrinterPanel)
#include "tst_printerpanel.moc"
