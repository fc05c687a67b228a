// The printer panel's settings as a value: what the panel shows for a file, the lines a save
// writes for what the operator chose, and which changes the running printer takes without a
// restart.
#include "printersettings.h"

#include <QtTest>


namespace {
// Lays the operator's edits over a full set of values. The map comes in by value, so the caller's
// copy stays as it was: a key in both takes the changed value, a new key is added, the rest are
// kept.
QVariantMap with(QVariantMap base, const QVariantMap &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base[it.key()] = it.value();
    return base;
}
} // namespace

class TestPrinterSettings : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs each slot with the one of the same name plus _data and runs it once per row, so
    // renaming one of a pair means renaming both.
    void targetGroup_data();
    void targetGroup();
    void panelValues_data();
    void panelValues();
    void changes_data();
    void changes();
    void conflicts_data();
    void conflicts();
    void invalidValues_data();
    void invalidValues();
    void needsRestart_data();
    void needsRestart();
};

void TestPrinterSettings::targetGroup_data()
{
    QTest::addColumn<QVariantMap>("printerGroup");
    QTest::addColumn<QString>("group");
    QTest::newRow("no profile") << QVariantMap{{"printerType", "custom"}} << "Printer";
    // The Settings key names the profile group, and the spaces around it are cut before use: "
    // Kiosk80 " gives Kiosk80. A name that is blank after that counts as not set, and the group
    // falls back to Printer.
    QTest::newRow("profile named") << QVariantMap{{"Settings", " Kiosk80 "}} << "Kiosk80";
    QTest::newRow("blank profile name") << QVariantMap{{"Settings", "  "}} << "Printer";
}

void TestPrinterSettings::targetGroup()
{
    QFETCH(QVariantMap, printerGroup);
    QFETCH(QString, group);
    QCOMPARE(PrinterSettings::targetGroup(printerGroup), group);
}

// The panel shows a file's values; lengths the file does not set are empty, and a width only
// counts with the custom paper size.
void TestPrinterSettings::panelValues_data()
{
    QTest::addColumn<QVariantMap>("inForce");
    QTest::addColumn<QVariantMap>("expected"); // the keys to check
    QTest::newRow("empty file: typical, default printer, the serial defaults")
        << QVariantMap{}
        << QVariantMap{{"printerType", "typical"}, {"printerName", ""}, {"portName", "com4"}, {"UseBuffer", true},
                       {"customWidth", ""}, {"leftMargin", ""}};
    // The kind is recognised whatever its letter case and outer spaces, and the panel gets it in
    // one spelling: " Custom " comes back as custom. The same holds for the page size, written
    // here in small letters.
    QTest::newRow("custom width with the custom paper")
        << QVariantMap{{"printerType", " Custom "}, {"pageSize", "custom"}, {"customWidth", "80"}, {"leftMargin", "2"}}
        << QVariantMap{{"printerType", "custom"}, {"customWidth", "80"}, {"leftMargin", "2"}};
    // Both conditions matter: the file does hold 80, but with A4 paper the panel shows an empty
    // width, so the operator does not take it for the width in use.
    QTest::newRow("width without the custom paper is not in force")
        << QVariantMap{{"pageSize", "A4"}, {"customWidth", "80"}} << QVariantMap{{"customWidth", ""}};
    QTest::newRow("vexo is the 58 mm kind")
        << QVariantMap{{"printerType", "Vexo"}, {"portName", "/dev/ttyUSB0"}, {"UseBuffer", "false"}}
        << QVariantMap{{"printerType", "vexo58"}, {"portName", "/dev/ttyUSB0"}, {"UseBuffer", false}};
    // The kind decides which keys are read. For vexo80 the 40 in topMargin passes through, while
    // leftMargin=3 is shown as empty because a serial printer has no side margins.
    QTest::newRow("serial top margin is in dots, not the spooler's millimetres")
        << QVariantMap{{"printerType", "vexo80"}, {"topMargin", "40"}, {"leftMargin", "3"}}
        << QVariantMap{{"topMargin", "40"}, {"leftMargin", ""}};
    QTest::newRow("unknown kind shows the typical printer")
        << QVariantMap{{"printerType", "nonsense"}} << QVariantMap{{"printerType", "typical"}};
    QTest::newRow("margins sets both sides")
        << QVariantMap{{"printerType", "custom"}, {"margins", " 3 "}} << QVariantMap{{"leftMargin", "3"}, {"rightMargin", "3"}};
    // The order of precedence is margins first, then the side's own key: with leftMargin=5 and
    // margins=3 both sides show 3, the right one without a key of its own.
    QTest::newRow("margins wins over a side's own key")
        << QVariantMap{{"printerType", "custom"}, {"leftMargin", "5"}, {"margins", "3"}}
        << QVariantMap{{"leftMargin", "3"}, {"rightMargin", "3"}};
    // A margins key without a value does not count as set, so it must not blank the sides: the
    // left keeps its 5 and the right, which the file does not mention, stays empty.
    QTest::newRow("empty margins leaves the sides' own keys")
        << QVariantMap{{"printerType", "custom"}, {"leftMargin", "5"}, {"margins", ""}}
        << QVariantMap{{"leftMargin", "5"}, {"rightMargin", ""}};
}

// Compares only the keys a row lists, so a row can name just the values it is about. Values the
// panel holds beyond those go unchecked.
void TestPrinterSettings::panelValues()
{
    QFETCH(QVariantMap, inForce);
    QFETCH(QVariantMap, expected);
    const QVariantMap panel = PrinterSettings(inForce).panelValues();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(panel.value(it.key()), it.value());
}

// A save writes only what the operator changed, for the kind chosen in the panel.
void TestPrinterSettings::changes_data()
{
    QTest::addColumn<QVariantMap>("inForce");
    QTest::addColumn<QVariantMap>("edits");
    // The complete map a save would write. It is compared as a whole, so a key written without
    // need fails the row just as a missing one does.
    QTest::addColumn<QVariantMap>("written");

    const QVariantMap kiosk{{"printerType", "custom"}, {"printerName", "TM-T20"}, {"pageSize", "Custom"},
                            {"customWidth", "80"}, {"leftMargin", "1"}};
    QTest::newRow("untouched panel writes nothing") << kiosk << QVariantMap{} << QVariantMap{};
    // The panel shows 3 on both sides though the file has neither side key. The comparison
    // therefore has to be with the values shown, not with the raw keys, or an untouched save would
    // write leftMargin=3 and rightMargin=3.
    QTest::newRow("margins shown in the sides is no change")
        << QVariantMap{{"printerType", "custom"}, {"margins", "3"}} << QVariantMap{} << QVariantMap{};
    QTest::newRow("another queue") << kiosk << QVariantMap{{"printerName", " Kiosk "}}
                                   << QVariantMap{{"printerName", "Kiosk"}};
    // Lengths are compared as numbers, not as text: 80.0 equals the 80 in force and nothing is
    // written.
    QTest::newRow("width typed as 80.0 is the same width") << kiosk << QVariantMap{{"customWidth", "80.0"}}
                                                            << QVariantMap{};
    // A decimal comma is accepted from the operator, but the file gets a point: 57,5 is written as
    // 57.5.
    QTest::newRow("narrower paper, decimal comma") << kiosk << QVariantMap{{"customWidth", "57,5"}}
                                                   << QVariantMap{{"customWidth", "57.5"}};
    // A width counts only with the custom paper size, so the two are written together. The width
    // alone would be read back as not in force.
    QTest::newRow("first width brings the custom paper size")
        << QVariantMap{} << QVariantMap{{"customWidth", "58"}}
        << QVariantMap{{"customWidth", "58"}, {"pageSize", "Custom"}};
    // An empty field does not mean zero or a removal: leftMargin=1 stays in the file and no key is
    // written for it.
    QTest::newRow("emptied margin stays as the file has it") << kiosk << QVariantMap{{"leftMargin", ""}}
                                                             << QVariantMap{};
    QTest::newRow("a new margin") << kiosk << QVariantMap{{"rightMargin", "2"}} << QVariantMap{{"rightMargin", "2"}};
    // Kinds are compared after their names are resolved. Both vexo and vexo58 mean the 58 mm
    // printer, so the file keeps the spelling it has.
    QTest::newRow("same kind under another name is no change")
        << QVariantMap{{"printerType", "vexo"}} << QVariantMap{{"printerType", "vexo58"}} << QVariantMap{};
    // The kind chosen in the panel, not the one in the file, selects the keys to write. The queue
    // name x is dropped although it differs from TM-T20, and the paper width and margins of the
    // old kind are not carried over.
    QTest::newRow("switch to a serial printer writes its port, not the queue")
        << kiosk << QVariantMap{{"printerType", "vexo80"}, {"portName", "/dev/ttyS1"}, {"printerName", "x"}}
        << QVariantMap{{"printerType", "vexo80"}, {"portName", "/dev/ttyS1"}};
    // The file has no portName and the panel shows the default com4. Choosing that same value is
    // no difference, so the default is not fixed in the file.
    QTest::newRow("serial default port kept is no change")
        << QVariantMap{{"printerType", "vexo80"}} << QVariantMap{{"portName", "com4"}} << QVariantMap{};
    // The panel holds buffering as a boolean, while the change for the file is the text false.
    QTest::newRow("buffering switched off")
        << QVariantMap{{"printerType", "vexo58"}} << QVariantMap{{"UseBuffer", false}}
        << QVariantMap{{"UseBuffer", "false"}};
    // The top goes from 0 to 24. The bottom was not set and is shown empty, so an entered 0
    // differs from it and is written too.
    QTest::newRow("80 mm white rows")
        << QVariantMap{{"printerType", "vexo80"}, {"topMargin", "0"}} << QVariantMap{{"topMargin", "24"}, {"bottomMargin", "0"}}
        << QVariantMap{{"topMargin", "24"}, {"bottomMargin", "0"}};
    // An unknown kind is already shown as typical, so choosing typical changes nothing and the
    // file keeps its nonsense value.
    QTest::newRow("back to the typical printer from an unknown kind is no change")
        << QVariantMap{{"printerType", "nonsense"}} << QVariantMap{{"printerType", "typical"}} << QVariantMap{};
}

void TestPrinterSettings::conflicts_data()
{
    QTest::addColumn<QVariantMap>("inForce");
    QTest::addColumn<QVariantMap>("edits");
    QTest::addColumn<QString>("problem"); // empty: savable
    const QVariantMap withMargins{{"printerType", "custom"}, {"margins", "3"}};
    QTest::newRow("untouched margins") << withMargins << QVariantMap{} << "";
    // The text 3,0 is read as the number 3, which equals the value margins gives, so retyping it
    // is not taken for a change.
    QTest::newRow("the same value typed again") << withMargins << QVariantMap{{"leftMargin", "3,0"}} << "";
    // A leftMargin=5 written here would have no effect, since margins=3 overrides it at the next
    // reading. The save is refused instead, with a message naming the field and the key that
    // stands in the way.
    QTest::newRow("the left side changed")
        << withMargins << QVariantMap{{"leftMargin", "5"}}
        << "Не сохранено: «Поле слева» задаёт ключ margins=3 файла настроек (поля со всех четырёх сторон), он "
           "действует поверх полей по отдельности. Измените или удалите его в файле конфигурации.";
    QTest::newRow("both sides changed")
        << withMargins << QVariantMap{{"leftMargin", "1"}, {"rightMargin", "2"}}
        << "Не сохранено: «Поле слева» и «Поле справа» задаёт ключ margins=3 файла настроек (поля со всех четырёх "
           "сторон), он действует поверх полей по отдельности. Измените или удалите его в файле конфигурации.";
    QTest::newRow("no margins key") << QVariantMap{{"printerType", "custom"}, {"leftMargin", "3"}}
                                    << QVariantMap{{"leftMargin", "5"}} << "";
    // The file's margins key has no say over a serial printer, whose topMargin counts on its own,
    // so changing that to 5 does not collide with it.
    QTest::newRow("a serial printer has no side margins")
        << QVariantMap{{"printerType", "vexo80"}, {"margins", "3"}} << QVariantMap{{"topMargin", "5"}} << "";
}

void TestPrinterSettings::conflicts()
{
    QFETCH(QVariantMap, inForce);
    QFETCH(QVariantMap, edits);
    QFETCH(QString, problem);
    const PrinterSettings settings(inForce);
    QCOMPARE(settings.conflicts(with(settings.panelValues(), edits)), problem);
}

// The panel's values and the comparison come from the same settings object, so whatever differs in
// the result stems from the row's edits alone.
void TestPrinterSettings::changes()
{
    QFETCH(QVariantMap, inForce);
    QFETCH(QVariantMap, edits);
    QFETCH(QVariantMap, written);
    const PrinterSettings settings(inForce);
    QCOMPARE(settings.changes(with(settings.panelValues(), edits)), written);
}

void TestPrinterSettings::invalidValues_data()
{
    // The panel's values are given directly, with no file behind them: this check looks only at
    // what was typed.
    QTest::addColumn<QVariantMap>("panel");
    QTest::addColumn<QString>("problem"); // empty: savable
    QTest::newRow("numbers") << QVariantMap{{"printerType", "typical"}, {"customWidth", "80"}, {"leftMargin", "0,5"}}
                             << "";
    QTest::newRow("empty fields") << QVariantMap{{"printerType", "custom"}, {"customWidth", ""}} << "";
    // The whole text has to be a number. 80mm is refused, not cut down to 80.
    QTest::newRow("letters in the width") << QVariantMap{{"printerType", "custom"}, {"customWidth", "80mm"}}
                                          << "Не сохранено: не число или меньше нуля в поле «Ширина бумаги»";
    // A width of 0 is refused along with the negative margin, and the two fields share one message
    // with the plural wording.
    QTest::newRow("zero width and a negative margin")
        << QVariantMap{{"printerType", "typical"}, {"customWidth", "0"}, {"rightMargin", "-1"}}
        << "Не сохранено: не число или меньше нуля в полях «Ширина бумаги», «Поле справа»";
    // The keys are the same as the spooler's margins, but for a serial printer the message calls
    // them empty rows, as the fields mean there.
    QTest::newRow("rows of a serial printer")
        << QVariantMap{{"printerType", "vexo80"}, {"topMargin", "x"}, {"bottomMargin", "-2"}}
        << "Не сохранено: не число или меньше нуля в полях «Пустые строки сверху», «Пустые строки снизу»";
    // Text left in a field the chosen kind does not use must not block the save: vexo58 has no
    // paper width, so abc passes.
    QTest::newRow("fields of another kind are not checked")
        << QVariantMap{{"printerType", "vexo58"}, {"customWidth", "abc"}} << "";
}

void TestPrinterSettings::invalidValues()
{
    QFETCH(QVariantMap, panel);
    QFETCH(QString, problem);
    QCOMPARE(PrinterSettings::invalidValues(panel), problem);
}

void TestPrinterSettings::needsRestart_data()
{
    QTest::addColumn<PrinterType>("running");
    QTest::addColumn<QVariantMap>("changes");
    QTest::addColumn<bool>("restart");
    QTest::newRow("spooler queue and paper apply live")
        << Custom << QVariantMap{{"printerName", "Kiosk"}, {"customWidth", "58"}, {"pageSize", "Custom"}} << false;
    // Unlike a change to a named queue, which applies live, an empty name means the default
    // printer and has to wait for a restart.
    QTest::newRow("back to the default printer") << Custom << QVariantMap{{"printerName", ""}} << true;
    QTest::newRow("another kind") << Typical << QVariantMap{{"printerType", "vexo80"}} << true;
    // A printerType among the changes is not enough for a restart. It is resolved first, and vexo
    // is the Vexo58 already running.
    QTest::newRow("the running kind's own name") << Vexo58 << QVariantMap{{"printerType", "vexo"}} << false;
    QTest::newRow("serial port") << Vexo80 << QVariantMap{{"portName", "/dev/ttyS1"}} << true;
    QTest::newRow("serial buffering") << Vexo58 << QVariantMap{{"UseBuffer", "false"}} << true;
    QTest::newRow("serial white rows apply at the next ticket") << Vexo80 << QVariantMap{{"topMargin", "8"}} << false;
    QTest::newRow("nothing") << Typical << QVariantMap{} << false;
}

// The first argument is the kind the program is running with, which can differ from the kind the
// file names by now.
void TestPrinterSettings::needsRestart()
{
    QFETCH(PrinterType, running);
    QFETCH(QVariantMap, changes);
    QFETCH(bool, restart);
    QCOMPARE(PrinterSettings::needsRestart(running, changes), restart);
}

QTEST_MAIN(TestPrinterSettings)
#include "tst_printersettings.moc"
