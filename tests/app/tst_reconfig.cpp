// Completing the settings map from the command line, the INI file and the defaults,
// and the "[cmd]" markers on the window's fields.
#include "inifixture.h"
#include "mainwindow.h"
#include "platformdefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using Settings = QMap<QString, QVariant>;
using Texts = QMap<QString, QString>;
// The macro takes a single argument, so the map types go in by their aliases: the comma inside
// QMap<QString, QString> would split it in two.
Q_DECLARE_METATYPE(Settings)
Q_DECLARE_METATYPE(Texts)

namespace {

// What the settings hold when a file exists but sets nothing. The values are texts, even the port
// and the switches, and the browser path is asked for because it depends on the platform.
Settings defaults()
{
    return Settings{{"DevID", "1"},           {"browser", defaultBrowserPath()},
                    {"browserparam", "http://127.0.0.1:8080/"},
                    {"browserstart", "true"}, {"ping", "true"},
                    {"serverPort", "8080"},   {"serverUrl", "127.0.0.1"},
                    {"useSSL", "false"}};
}

Settings with(Settings base, const Settings &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base[it.key()] = it.value();
    return base;
}

// Field texts without markers, by object name.
const Texts plainTexts{{"lblSrvAdr", "Адрес сервера "},
                       {"lblSrvPort", "Порт сервера "},
                       {"lblDevId", "ID устройства "},
                       {"lblBrawserPath", "Путь к браузеру "},
                       {"lblBrawserParam", "Параметры запуска браузера "},
                       {"cbUseSSL", "Использовать SSL "},
                       {"cbPing", "Проверять качество соединения "},
                       {"cbBrowserStart", "Автоматический запуск браузера "}};

// The marker is appended directly to the plain text, whose trailing space separates the two: the
// address label reads "Адрес сервера [cmd]". Fields not named keep their plain text, so a marker
// too many fails as well.
Texts marked(const QStringList &names)
{
    Texts texts = plainTexts;
    for (const QString &name : names)
        texts[name] += "[cmd]";
    return texts;
}

// Looks for a label first, then for a check box. If neither has the name, it returns a text no
// field is expected to show, so the comparison fails with the missing name in it and no null
// pointer is used.
QString textOf(QWidget *window, const QString &name)
{
    if (auto *label = window->findChild<QLabel *>(name))
        return label->text();
    if (auto *box = window->findChild<QCheckBox *>(name))
        return box->text();
    return QString("<no widget %1>").arg(name);
}

} // namespace

class TestReconfig : public QObject
{
    Q_OBJECT

private slots:
    void precedenceAndMarkers_data();
    void precedenceAndMarkers();
    void fieldsShowTheValues();
};

void TestReconfig::precedenceAndMarkers_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no INI file at all
    QTest::addColumn<Settings>("commandLine");
    QTest::addColumn<Settings>("expected");
    QTest::addColumn<Texts>("texts");

    const QByteArray oneKey("[Common]\nserverUrl=10.0.0.5\n");
    QTest::newRow("file value, other keys default")
        << oneKey << Settings{} << with(defaults(), {{"serverUrl", "10.0.0.5"}}) << marked({});
    QTest::newRow("command line wins over the file")
        << oneKey << Settings{{"serverUrl", "192.168.1.2"}} << with(defaults(), {{"serverUrl", "192.168.1.2"}})
        << marked({"lblSrvAdr"});
    // The command line gives a boolean false where the file has the text true. The value is kept
    // as it was given, not turned into text.
    QTest::newRow("-noping beats ping=true")
        << QByteArray("[Common]\nping=true\n") << Settings{{"ping", false}} << with(defaults(), {{"ping", false}})
        << marked({"cbPing"});
    QTest::newRow("empty value from a last -url stays")
        << oneKey << Settings{{"serverUrl", QString("")}} << with(defaults(), {{"serverUrl", QString("")}})
        << marked({"lblSrvAdr"});
    // Without a file the defaults are not filled in either, so the map stays at its one key, and
    // the device label goes unmarked although DevID came from the command line.
    QTest::newRow("no file keeps only the command line, removes every marker")
        << QByteArray() << Settings{{"DevID", "5"}} << Settings{{"DevID", "5"}} << marked({});
    QTest::newRow("file without Common gives the defaults")
        << QByteArray("[Log]\nlogDebug=false\n") << Settings{} << defaults() << marked({});
    // The length is given because the bytes include a zero, at which a plain string literal would
    // end: 4 bytes and the 7 letters of garbage make 11.
    QTest::newRow("unreadable file content gives the defaults")
        << QByteArray("\xff\xfe\x00\x01garbage", 11) << Settings{} << defaults() << marked({});
    QTest::newRow("non-numeric port is kept as text")
        << QByteArray("[Common]\nserverPort=abc\n") << Settings{} << with(defaults(), {{"serverPort", "abc"}})
        << marked({});
}

void TestReconfig::precedenceAndMarkers()
{
    QFETCH(QByteArray, ini);
    QFETCH(Settings, commandLine);
    QFETCH(Settings, expected);
    QFETCH(Texts, texts);

    // The file is put in place or removed before the window is built, so nothing left by an
    // earlier row can reach this one.
    if (ini.isEmpty())
        IniFixture::removeIni();
    else
        IniFixture::writeIni(ini);

    MainWindow window;
    // reconfig completes the map it is given, so it starts as a copy of the command line and is
    // compared as the result.
    Settings settings = commandLine;
    window.reconfig(settings);
    QCOMPARE(settings, expected);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        QCOMPARE(textOf(&window, it.key()), it.value());
}

// Follows the values on into the window's fields from three sources: the address and port from the
// file, the device from the command line, and the browser parameters, which neither sets, from the
// defaults.
void TestReconfig::fieldsShowTheValues()
{
    IniFixture::writeIni("[Common]\nserverUrl=10.0.0.5\nserverPort=9090\nuseSSL=true\nbrowserstart=no\nping=0\n");
    MainWindow window;
    Settings settings{{"DevID", "42"}};
    window.reconfig(settings);
    QCOMPARE(window.findChild<QLineEdit *>("leSrvAdr")->text(), QString("10.0.0.5"));
    QCOMPARE(window.findChild<QLineEdit *>("leSrvPort")->text(), QString("9090"));
    QCOMPARE(window.findChild<QLineEdit *>("leDevId")->text(), QString("42"));
    QCOMPARE(window.findChild<QLineEdit *>("leBrawserParam")->text(), QString("http://127.0.0.1:8080/"));
    QVERIFY(window.findChild<QCheckBox *>("cbUseSSL")->isChecked());
    // "no" is true as a boolean; "0" is false.
    QVERIFY(window.findChild<QCheckBox *>("cbBrowserStart")->isChecked());
    QVERIFY(!window.findChild<QCheckBox *>("cbPing")->isChecked());

    // Without a file the fields keep their initial contents.
    IniFixture::removeIni();
    // A fresh window is needed, since the first one already shows values from the file. Here even
    // the device number 5 from the command line does not reach its field.
    MainWindow bare;
    Settings onlyDevice{{"DevID", "5"}};
    bare.reconfig(onlyDevice);
    QCOMPARE(bare.findChild<QLineEdit *>("leDevId")->text(), QString());
    QVERIFY(!bare.findChild<QCheckBox *>("cbBrowserStart")->isChecked());
}

QTEST_MAIN(TestReconfig)
#include "tst_reconfig.moc"
