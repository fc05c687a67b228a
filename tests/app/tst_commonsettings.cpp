// The group "Common" as a value, without a window: what the operator's edits change, which
// markers the fields then carry, and which lines a save writes into the file.
#include "commonsettings.h"
#include "platformdefaults.h"

#include <QtTest>

using Settings = QMap<QString, QVariant>;
using Markers = QMap<QString, CommonSettings::Marker>;
// A bare comma would split a macro's arguments, so the map types are declared through their
// aliases. QTest::addColumn and QFETCH need such a declaration for a column type Qt does not know
// by itself, such as Markers.
Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(Markers)
Q_DECLARE_METATYPE(CommonSettings::Marker)

namespace {

// The keys shown as check boxes. Both field builders below give them a bool and the other keys a
// string; a box key left out here would get the text "true" instead of a check state.
const QStringList boxKeys{"browserstart", "ping", "useSSL"};

// The field values a window shows for a settings map: text in the line edits, a check state in
// the boxes.
QVariantMap shownFields(const CommonSettings &settings)
{
    QVariantMap fields;
    for (const QString &key : CommonSettings::keys()) {
        // A key the map lacks yields an invalid variant, which becomes false or an empty string.
        // The texts "false", "0" and "" also turn into false, so useSSL at its default "false"
        // shows an unticked box.
        const QVariant value = settings.map().value(key);
        fields.insert(key, boxKeys.contains(key) ? QVariant(value.toBool()) : QVariant(value.toString()));
    }
    return fields;
}

// A window without an INI file never fills its fields.
QVariantMap emptyFields()
{
    // Holds the same keys and value types as shownFields, only empty, so that either map can be
    // given to setShown and takeFields.
    QVariantMap fields;
    for (const QString &key : CommonSettings::keys())
        fields.insert(key, boxKeys.contains(key) ? QVariant(false) : QVariant(QString()));
    return fields;
}

// Takes the base by value, so the caller's map stays as it was. It lays the operator's edits over
// the shown fields, and also the written lines over a file's group to get the file after a save.
QVariantMap with(QVariantMap base, const QVariantMap &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base[it.key()] = it.value();
    return base;
}

} // namespace

// Each test drives the object in the window's order: construct it with the command line, complete
// it from the file, tell it what is shown, hand it the fields, then ask for values, markers and
// lines to write.
class TestCommonSettings : public QObject
{
    Q_OBJECT

private slots:
    void productionDefaults();
    void fieldText_data();
    void fieldText();
    void save_data();
    void save();
    void secondSave_data();
    void secondSave();
    void withoutFileUntouchedFieldsClearNothing();
};

// One check per default: a changed default must be a decision, not an accident.
void TestCommonSettings::productionDefaults()
{
    // QMap sorts its keys and upper case sorts before lower, so the comparison with keys() below
    // also fixes their order: DevID first, useSSL last. A key added without a line here fails
    // there.
    const Settings expected{{"DevID", "1"},
                            {"browser", defaultBrowserPath()},
                            {"browserparam", "http://127.0.0.1:8080/"},
                            {"browserstart", "true"},
                            {"ping", "true"},
                            {"serverPort", "8080"},
                            {"serverUrl", "127.0.0.1"},
                            {"useSSL", "false"}};
    QCOMPARE(CommonSettings::keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(CommonSettings::defaultValue(it.key()), it.value());
    // A key of another group has no default at all: the variant is invalid, not an empty text.
    QVERIFY(!CommonSettings::defaultValue("printerType").isValid());
    QCOMPARE(CommonSettings::commandLineMarker(), QString("[cmd]"));
    QCOMPARE(CommonSettings::sessionMarker(), QString("[session]"));
}

void TestCommonSettings::fieldText_data()
{
    QTest::addColumn<QString>("formText");
    QTest::addColumn<CommonSettings::Marker>("marker");
    QTest::addColumn<QString>("expected");
    QTest::newRow("command line keeps the form's text") << "Адрес сервера [cmd]" << CommonSettings::Marker::CommandLine
                                                        << "Адрес сервера [cmd]";
    // Only the marker itself is cut out; the blank before it stays, so the expected text ends in
    // one.
    QTest::newRow("no marker") << "Адрес сервера [cmd]" << CommonSettings::Marker::None << "Адрес сервера ";
    QTest::newRow("session replaces cmd") << "Адрес сервера [cmd]" << CommonSettings::Marker::Session
                                          << "Адрес сервера [session]";
    QTest::newRow("check box text") << "Использовать SSL [cmd]" << CommonSettings::Marker::Session
                                    << "Использовать SSL [session]";
}

void TestCommonSettings::fieldText()
{
    QFETCH(QString, formText);
    QFETCH(CommonSettings::Marker, marker);
    QFETCH(QString, expected);
    QCOMPARE(CommonSettings::fieldText(formText, marker), expected);
}

// One save after start-up: the command line, the file's group, what the operator typed; then
// the values in force, the fields' markers and the lines the save writes.
void TestCommonSettings::save_data()
{
    QTest::addColumn<Settings>("commandLine");
    QTest::addColumn<QVariantMap>("fileGroup");
    QTest::addColumn<QVariantMap>("edits");
    // A row lists in inForce and markers only the keys it wants checked, and an empty map there
    // checks nothing. The written map is compared whole, so one extra line in the save fails the
    // row.
    QTest::addColumn<Settings>("inForce");
    QTest::addColumn<Markers>("markers");
    QTest::addColumn<QVariantMap>("written");

    using M = CommonSettings::Marker;
    QTest::newRow("nothing changed writes nothing")
        << Settings{} << QVariantMap{{"serverUrl", "10.0.0.1"}} << QVariantMap{}
        << Settings{{"serverUrl", "10.0.0.1"}} << Markers{{"serverUrl", M::None}} << QVariantMap{};
    QTest::newRow("a typed address is written")
        << Settings{} << QVariantMap{{"serverUrl", "10.0.0.1"}} << QVariantMap{{"serverUrl", "10.0.0.2"}}
        << Settings{{"serverUrl", "10.0.0.2"}} << Markers{{"serverUrl", M::None}}
        << QVariantMap{{"serverUrl", "10.0.0.2"}};
    QTest::newRow("unchanged command-line value is written and keeps cmd")
        << Settings{{"DevID", "7"}} << QVariantMap{{"DevID", "3"}} << QVariantMap{}
        << Settings{{"DevID", "7"}} << Markers{{"DevID", M::CommandLine}, {"serverUrl", M::None}}
        << QVariantMap{{"DevID", "7"}};
    QTest::newRow("changed command-line value turns to session")
        << Settings{{"DevID", "7"}} << QVariantMap{} << QVariantMap{{"DevID", "8"}}
        << Settings{{"DevID", "8"}} << Markers{{"DevID", M::Session}} << QVariantMap{{"DevID", "8"}};
    // With no line in the file the default 8080 applies at the next start anyway, so nothing needs
    // writing. The next row differs: there the file would go on saying 9090.
    QTest::newRow("command-line value equal to a default the file lacks stays out")
        << Settings{{"serverPort", "8080"}} << QVariantMap{} << QVariantMap{}
        << Settings{{"serverPort", "8080"}} << Markers{{"serverPort", M::CommandLine}} << QVariantMap{};
    QTest::newRow("command-line default replaces another file value")
        << Settings{{"serverPort", "8080"}} << QVariantMap{{"serverPort", "9090"}} << QVariantMap{}
        << Settings{{"serverPort", "8080"}} << Markers{{"serverPort", M::CommandLine}}
        << QVariantMap{{"serverPort", "8080"}};
    QTest::newRow("the operator choosing the default writes it")
        << Settings{} << QVariantMap{{"serverPort", "9090"}} << QVariantMap{{"serverPort", "8080"}}
        << Settings{{"serverPort", "8080"}} << Markers{} << QVariantMap{{"serverPort", "8080"}};
    // The default of ping is "true", so the box starts ticked although neither source names it.
    QTest::newRow("unticked box is written as false")
        << Settings{} << QVariantMap{} << QVariantMap{{"ping", false}}
        << Settings{{"ping", false}} << Markers{{"ping", M::None}} << QVariantMap{{"ping", false}};
    QTest::newRow("box given on the command line, ticked as it was, keeps cmd")
        << Settings{{"useSSL", "true"}} << QVariantMap{} << QVariantMap{{"useSSL", true}}
        << Settings{{"useSSL", "true"}} << Markers{{"useSSL", M::CommandLine}}
        << QVariantMap{{"useSSL", "true"}};
    // False is also the default of useSSL and the file lacks the key, yet it is written: an
    // operator's choice counts where an untouched command-line default does not.
    QTest::newRow("box given on the command line, unticked, turns to session")
        << Settings{{"useSSL", "true"}} << QVariantMap{} << QVariantMap{{"useSSL", false}}
        << Settings{{"useSSL", false}} << Markers{{"useSSL", M::Session}} << QVariantMap{{"useSSL", false}};
    QTest::newRow("a file value typed again is no change")
        << Settings{} << QVariantMap{{"serverUrl", "10.0.0.1"}} << QVariantMap{{"serverUrl", "10.0.0.1"}}
        << Settings{{"serverUrl", "10.0.0.1"}} << Markers{} << QVariantMap{};
}

void TestCommonSettings::save()
{
    QFETCH(Settings, commandLine);
    QFETCH(QVariantMap, fileGroup);
    QFETCH(QVariantMap, edits);
    QFETCH(Settings, inForce);
    QFETCH(Markers, markers);
    QFETCH(QVariantMap, written);

    CommonSettings settings(commandLine);
    // True stands for a file that exists. The command line outranks the file's group: DevID 7
    // stays in force over the file's 3.
    settings.complete(true, fileGroup);
    // Has to come before takeFields, which can tell an edit from an untouched field only by
    // knowing what was shown.
    settings.setShown(shownFields(settings));
    settings.takeFields(with(shownFields(settings), edits));

    for (auto it = inForce.cbegin(); it != inForce.cend(); ++it)
        QCOMPARE(settings.value(it.key()), it.value());
    for (auto it = markers.cbegin(); it != markers.cend(); ++it)
        QCOMPARE(settings.marker(it.key()), it.value());
    QCOMPARE(settings.valuesToWrite(fileGroup), written);
}

// After a first save the file holds the changes: a second save with the fields as they are
// writes the command-line values only, and a session marker stays.
void TestCommonSettings::secondSave_data()
{
    QTest::addColumn<Settings>("commandLine");
    QTest::addColumn<QVariantMap>("edits");
    QTest::addColumn<QVariantMap>("secondWrite");
    QTest::addColumn<Markers>("markers");

    using M = CommonSettings::Marker;
    QTest::newRow("an operator's change is not written twice")
        << Settings{} << QVariantMap{{"serverUrl", "10.0.0.2"}} << QVariantMap{} << Markers{{"serverUrl", M::None}};
    QTest::newRow("command-line values are written on every save")
        << Settings{{"DevID", "7"}} << QVariantMap{} << QVariantMap{{"DevID", "7"}}
        << Markers{{"DevID", M::CommandLine}};
    // The first save turns the file's DevID from 3 into 8, and the second still writes 8, because
    // the key came from the command line.
    QTest::newRow("session marker stays")
        << Settings{{"DevID", "7"}} << QVariantMap{{"DevID", "8"}} << QVariantMap{{"DevID", "8"}}
        << Markers{{"DevID", M::Session}};
}

void TestCommonSettings::secondSave()
{
    QFETCH(Settings, commandLine);
    QFETCH(QVariantMap, edits);
    QFETCH(QVariantMap, secondWrite);
    QFETCH(Markers, markers);

    const QVariantMap file{{"serverUrl", "10.0.0.1"}, {"DevID", "3"}};
    CommonSettings settings(commandLine);
    settings.complete(true, file);
    settings.setShown(shownFields(settings));
    const QVariantMap fields = with(shownFields(settings), edits);
    settings.takeFields(fields);
    // Only edits count as unsaved. In the row with DevID 7 and no edit the answer is false,
    // although the save has a line to write.
    QCOMPARE(settings.hasUnsavedChanges(), !edits.isEmpty());
    // The lines are collected before markSaved settles the pending changes; asked for afterwards,
    // a typed serverUrl would be gone from them.
    const QVariantMap fileAfter = with(file, settings.valuesToWrite(file));
    settings.markSaved();
    QVERIFY(!settings.hasUnsavedChanges());

    // The same fields again, without a new setShown: they still differ from what was first shown,
    // but match the values in force, so they must not count as a new edit.
    settings.takeFields(fields);
    QCOMPARE(settings.valuesToWrite(fileAfter), secondWrite);
    for (auto it = markers.cbegin(); it != markers.cend(); ++it)
        QCOMPARE(settings.marker(it.key()), it.value());
}

// Without an INI file the window leaves its fields empty: saving them untouched must not clear
// the values in force, and a field the operator fills does count.
void TestCommonSettings::withoutFileUntouchedFieldsClearNothing()
{
    CommonSettings settings(Settings{{"DevID", "5"}});
    settings.complete(false, QVariantMap());
    // Without a file no defaults enter the map, while value() still answers with them, as the
    // check of ping below shows. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    QCOMPARE(settings.map(), (Settings{{"DevID", "5"}}));
    QCOMPARE(settings.marker("DevID"), CommonSettings::Marker::None);
    settings.setShown(emptyFields());

    settings.takeFields(emptyFields());
    QCOMPARE(settings.value("DevID"), QVariant("5"));
    QCOMPARE(settings.value("ping"), QVariant("true"));
    QVERIFY(!settings.hasUnsavedChanges());

    settings.takeFields(with(emptyFields(), {{"serverUrl", "10.1.1.1"}}));
    QCOMPARE(settings.value("serverUrl"), QVariant("10.1.1.1"));
    QCOMPARE(settings.value("ping"), QVariant("true"));
    // DevID is written because 5 differs from the default 1 and the file group is empty. The
    // unticked ping box was never touched, so no false is written for it.
    QCOMPARE(settings.valuesToWrite(QVariantMap()), (QVariantMap{{"DevID", "5"}, {"serverUrl", "10.1.1.1"}}));
}

QTEST_MAIN(TestCommonSettings)
#include "tst_commonsettings.moc"
