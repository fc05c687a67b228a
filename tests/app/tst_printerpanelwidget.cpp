// The printer panel's widget without a window: the settings it is handed shown in the right
// fields, the fields read back under the right keys, the fields of each kind, what the buttons
// ask for, and the queue list keeping the operator's text.
#include "printerpanelwidget.h"
#include "printersettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using Fields = QMap<QString, QString>; // object name → text ("true"/"false" for the check box)

// Each test builds its own PrinterPanelWidget, feeds it through its setters and reads its child
// widgets by object name, so the tests share no state. The table rows are compared as text, which
// lets one loop check combo boxes, line edits and the check box alike.
class TestPrinterPanelWidget : public QObject
{
    Q_OBJECT

private slots:
    void settingsShown_data();
    void settingsShown();
    void fieldsReadBack_data();
    void fieldsReadBack();
    void buttonsAskWithCopies();
    void queueList();
    void liveLabels();

private:
    // Takes the panel as an argument because each test owns a local one. A missing name or another
    // class ends the program, so the result is not checked by callers.
    template <typename T>
    static T *field(const QWidget &panel, const QString &name)
    {
        T *widget = panel.findChild<T *>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    // Tries the combo box, then the line edit, and takes what is left for the check box; a name
    // that is none of these ends in the qFatal of field().
    static QString text(const QWidget &panel, const QString &name)
    {
        // The kind is compared by its item data, such as vexo80, because its visible label is
        // meant for the operator. Other combo boxes give the text shown.
        if (auto *box = panel.findChild<QComboBox *>(name))
            return name == QLatin1String("cbPrinterType") ? box->currentData().toString() : box->currentText();
        if (auto *edit = panel.findChild<QLineEdit *>(name))
            return edit->text();
        return field<QCheckBox>(panel, name)->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    }
};

// Left and right, top and bottom differ in every row, so a swapped pair shows.
void TestPrinterPanelWidget::settingsShown_data()
{
    // inForce holds the settings handed to the panel. expected may name only some fields, while
    // shown must be complete for the kind, apart from the refresh buttons, which follow their
    // lists.
    QTest::addColumn<QVariantMap>("inForce");
    QTest::addColumn<Fields>("expected");
    QTest::addColumn<QStringList>("shown");
    const QStringList spooler{"cbPrinterName", "cbPaperWidth", "leLeftMargin", "leRightMargin"};
    // Covers cleaning on the way in: Custom selects the entry custom, and the spaces around Alpha
    // are dropped. The width 80 is shown because pageSize asks for the custom paper, here in lower
    // case.
    QTest::newRow("custom with its own paper")
        << QVariantMap{{"printerType", "Custom"}, {"printerName", " Alpha "}, {"pageSize", "custom"},
                       {"customWidth", "80"}, {"leftMargin", "2"}, {"rightMargin", "4"}}
        << Fields{{"cbPrinterType", "custom"}, {"cbPrinterName", "Alpha"}, {"cbPaperWidth", "80"},
                  {"leLeftMargin", "2"}, {"leRightMargin", "4"}, {"leTopRows", ""}, {"leBottomRows", ""}}
        << spooler;
    QTest::newRow("a width without the custom paper is not shown")
        << QVariantMap{{"printerType", "typical"}, {"customWidth", "80"}, {"topMargin", "5"}}
        << Fields{{"cbPrinterType", "typical"}, {"cbPaperWidth", ""}, {"leTopRows", ""}} << spooler;
    // margins=3 fills both sides: the left one in spite of leftMargin=1, the right one although it
    // has no key of its own.
    QTest::newRow("margins over the sides") << QVariantMap{{"printerType", "kavrin"}, {"margins", "3"}, {"leftMargin", "1"}}
                                            << Fields{{"leLeftMargin", "3"}, {"leRightMargin", "3"}} << spooler;
    // Without a portName the field shows com4. The left margin of 2 is not shown, even in its
    // hidden field, because this kind does not use it.
    QTest::newRow("vexo80: rows in dots, the port's default")
        << QVariantMap{{"printerType", "vexo80"}, {"topMargin", "5"}, {"bottomMargin", "7"}, {"leftMargin", "2"}}
        << Fields{{"cbPrinterType", "vexo80"}, {"cbPortName", "com4"}, {"leTopRows", "5"}, {"leBottomRows", "7"},
                  {"leLeftMargin", ""}}
        << QStringList{"cbPortName", "leTopRows", "leBottomRows"};
    // The capital in False must not matter: the check box has to come out cleared.
    QTest::newRow("vexo58 without buffering")
        << QVariantMap{{"printerType", "vexo58"}, {"portName", "/dev/ttyUSB0"}, {"UseBuffer", "False"}}
        << Fields{{"cbPrinterType", "vexo58"}, {"cbPortName", "/dev/ttyUSB0"}, {"cbUseBuffer", "false"}}
        << QStringList{"cbPortName", "cbUseBuffer"};
    QTest::newRow("no file: a typical printer, buffered")
        << QVariantMap() << Fields{{"cbPrinterType", "typical"}, {"cbUseBuffer", "true"}, {"cbPrinterName", ""}}
        << spooler;
}

void TestPrinterPanelWidget::settingsShown()
{
    QFETCH(QVariantMap, inForce);
    QFETCH(Fields, expected);
    QFETCH(QStringList, shown);
    PrinterPanelWidget panel;
    // Shown with another kind first: filling must also switch the fields of the kind.
    panel.setSettings(PrinterSettings(QVariantMap{{"printerType", inForce.isEmpty() ? "vexo58" : "custom"}}));
    const PrinterSettings settings(inForce);
    panel.setSettings(settings);
    // Only the fields the row names are compared, so a row need not spell out those it is not
    // about.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(text(panel, it.key()), it.value());
    for (const char *name : {"cbPrinterName", "pbRefreshPrinters", "cbPortName", "pbRefreshPorts", "cbPaperWidth",
                             "leLeftMargin", "leRightMargin", "leTopRows", "leBottomRows", "cbUseBuffer"}) {
        const QString object = QString::fromLatin1(name);
        // Each refresh button must be shown exactly when the list beside it is, so the rows do not
        // name the buttons.
        const bool expectShown = shown.contains(object) || (object == "pbRefreshPrinters" && shown.contains("cbPrinterName"))
            || (object == "pbRefreshPorts" && shown.contains("cbPortName"));
        // The panel itself is never shown, so isVisible() would be false for each child;
        // isHidden() still tells which ones were switched off.
        QVERIFY2(field<QWidget>(panel, object)->isHidden() != expectShown, name);
    }
    // What the panel gives back for the file it was handed is nothing to save.
    QCOMPARE(settings.changes(panel.values()), QVariantMap());
    QCOMPARE(panel.values(), settings.panelValues());
}

void TestPrinterPanelWidget::fieldsReadBack_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key");
    QTest::newRow("queue") << "cbPrinterName" << "Beta" << "printerName";
    QTest::newRow("port") << "cbPortName" << "/dev/ttyS3" << "portName";
    QTest::newRow("width") << "cbPaperWidth" << "72" << "customWidth";
    // The decimal comma must come back as typed: values() neither converts nor checks numbers.
    QTest::newRow("left") << "leLeftMargin" << "1,5" << "leftMargin";
    QTest::newRow("right") << "leRightMargin" << "2" << "rightMargin";
    QTest::newRow("top") << "leTopRows" << "8" << "topMargin";
    QTest::newRow("bottom") << "leBottomRows" << "9" << "bottomMargin";
}

// Edits one field and compares the whole map, so a field that wrote under the wrong key, or under
// a second one as well, would fail.
void TestPrinterPanelWidget::fieldsReadBack()
{
    QFETCH(QString, object);
    QFETCH(QString, typed);
    QFETCH(QString, key);
    PrinterPanelWidget panel;
    // The port and row fields are hidden for this kind, yet their rows expect the typed text back:
    // values() reads hidden fields too.
    panel.setSettings(PrinterSettings(QVariantMap{{"printerType", "custom"}}));
    const QVariantMap before = panel.values();
    if (auto *box = panel.findChild<QComboBox *>(object))
        box->setCurrentText(typed);
    else
        field<QLineEdit>(panel, object)->setText(typed);
    // Starts from the values before the edit, so just the one key may differ.
    QVariantMap expected = before;
    expected.insert(key, typed);
    QCOMPARE(panel.values(), expected);
}

// Follows the signals of the buttons: what each request carries and that no button triggers
// another's request.
void TestPrinterPanelWidget::buttonsAskWithCopies()
{
    PrinterPanelWidget panel;
    panel.setSettings(PrinterSettings(QVariantMap{{"printerType", "vexo58"}, {"UseBuffer", "true"}}));
    QSignalSpy save(&panel, &PrinterPanelWidget::saveRequested);
    QSignalSpy test(&panel, &PrinterPanelWidget::testPrintRequested);
    QSignalSpy refresh(&panel, &PrinterPanelWidget::refreshRequested);
    auto *kind = field<QComboBox>(panel, "cbPrinterType");
    kind->setCurrentIndex(kind->findData("vexo80"));
    // Cleared after the switch to vexo80, which hides this box; the saved map must still carry
    // false for it.
    field<QCheckBox>(panel, "cbUseBuffer")->setChecked(false);
    field<QPushButton>(panel, "pbSavePrinter")->click();
    QCOMPARE(save.count(), 1);
    const QVariantMap saved = save.first().first().toMap();
    QCOMPARE(saved.value("printerType").toString(), QString("vexo80"));
    QCOMPARE(saved.value("UseBuffer"), QVariant(false));
    // The values are a copy: later edits do not reach a request already made.
    field<QComboBox>(panel, "cbPortName")->setCurrentText("/dev/ttyS9");
    field<QPushButton>(panel, "pbTestPrint")->click();
    QCOMPARE(test.count(), 1);
    QCOMPARE(test.first().first().toMap().value("portName").toString(), QString("/dev/ttyS9"));
    // The first request still has com4, the port shown when it was made, while the later test
    // print carries ttyS9.
    QCOMPARE(save.first().first().toMap().value("portName").toString(), QString("com4"));
    QCOMPARE(save.count(), 1);
    field<QPushButton>(panel, "pbRefreshPorts")->click();
    field<QPushButton>(panel, "pbRefreshPrinters")->click();
    // Both refresh buttons send the same signal, so the two clicks add up to two.
    QCOMPARE(refresh.count(), 2);
    QCOMPARE(test.count(), 1);
}

// Walks the note and the list through the calls a window makes. The configured queue is in neither
// list, so its text must survive each refill.
void TestPrinterPanelWidget::queueList()
{
    PrinterPanelWidget panel;
    panel.setSettings(PrinterSettings(QVariantMap{{"printerType", "custom"}, {"printerName", "NotListed"}}));
    auto *note = field<QLabel>(panel, "lblQueueListNote");
    auto *queues = field<QComboBox>(panel, "cbPrinterName");
    panel.showQueuesAsked(false);
    QCOMPARE(note->text(), QString("Список очередей печати запрашивается…"));
    panel.showQueuesNotAnswered();
    // Asked again while the first request still waits: the panel keeps saying it does not answer.
    panel.showQueuesAsked(true);
    QCOMPARE(note->text(), QString("Диспетчер печати не отвечает: список очередей появится, когда он ответит"));
    panel.showQueues({"Alpha", "Beta"});
    // A list that arrives clears the note, even right after the message that the spooler does not
    // answer.
    QCOMPARE(note->text(), QString());
    QCOMPARE(queues->count(), 2);
    QCOMPARE(queues->currentText(), QString("NotListed"));
    panel.showQueues({"Beta"});
    // The second list replaces the first: one item remains, not three.
    QCOMPARE(queues->count(), 1);
    QCOMPARE(queues->itemText(0), QString("Beta"));
    QCOMPARE(queues->currentText(), QString("NotListed"));
    panel.showPorts({"ttyS0", "ttyUSB0"});
    QCOMPARE(field<QComboBox>(panel, "cbPortName")->count(), 2);
}

// Checks the labels before and after they are given a value, starting with an empty folder and no
// last ticket.
void TestPrinterPanelWidget::liveLabels()
{
    PrinterPanelWidget panel;
    QCOMPARE(field<QLabel>(panel, "lblLogFolder")->text(), QString());
    panel.setLogFolder("/var/log/vorta/logs");
    QCOMPARE(field<QLabel>(panel, "lblLogFolder")->text(), QDir::toNativeSeparators("/var/log/vorta/logs"));
    QCOMPARE(field<QLabel>(panel, "lblLastTicket")->text(), QString("не было"));
    // Single-digit day, month, hour, minute and second show the padding with zeros, and 7 and 3
    // differ, so a swapped day and month would be seen.
    panel.showLastTicket(QDateTime(QDate(2026, 3, 7), QTime(9, 5, 1)));
    QCOMPARE(field<QLabel>(panel, "lblLastTicket")->text(), QString("07.03.2026 09:05:01"));
}

// QTEST_MAIN creates the QApplication that must exist before the first widget is built.
QTEST_MAIN(TestPrinterPanelWidget)
#include "tst_printerpanelwidget.moc"
