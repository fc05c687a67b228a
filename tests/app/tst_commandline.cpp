// The agent's command line: options, values, switches and the start-up flags.
#include "commandline.h"
#include "selfrestart.h"

#include <QtTest>

using Settings = QMap<QString, QVariant>;
// Makes the map usable as a test data column. The alias is needed because the comma in the map's
// type would split it into two macro arguments.
Q_DECLARE_METATYPE(Settings)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void consoleOptions_data();
    void consoleOptions();
    void monitoringOptions_data();
    void monitoringOptions();
    void restartCommand_data();
    void restartCommand();
};

// Each row pairs a full argument list, program path first, with the settings expected from it. The
// keys are the setting names, which differ from the option names: -p and -port both fill
// "serverPort".
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("showWindow");
    QTest::addColumn<bool>("helpOnly");

    const QString program = "/opt/vorta/VortaDevService";
    QTest::newRow("no options") << QStringList{program} << Settings{} << false << false;
    QTest::newRow("device id and window") << QStringList{program, "-devid", "7", "-gui"}
                                          << Settings{{"DevID", "7"}} << true << false;
    // -devid takes "-gui" as its value without consuming it, so the same argument also opens the
    // window.
    QTest::newRow("a value is examined as an option too")
        << QStringList{program, "-devid", "-gui"} << Settings{{"DevID", "-gui"}} << true << false;
    // With nothing after it the option still makes an entry, with empty text, rather than being
    // left out.
    QTest::newRow("value option last gives empty text")
        << QStringList{program, "-url"} << Settings{{"serverUrl", QString("")}} << false << false;
    // Three options in three different spellings end up under the fixed key names, while
    // "Host.Example" and "Kiosk" stay as typed.
    QTest::newRow("options ignore case, values keep it")
        << QStringList{program, "-P", "9000", "-URL", "Host.Example", "-DevId", "Kiosk"}
        << Settings{{"serverPort", "9000"}, {"serverUrl", "Host.Example"}, {"DevID", "Kiosk"}} << false << false;
    QTest::newRow("later occurrence wins")
        << QStringList{program, "-url", "a", "-url", "b"} << Settings{{"serverUrl", "b"}} << false << false;
    QTest::newRow("two dashes match nothing")
        << QStringList{program, "--url", "x", "--gui", "--ssl"} << Settings{} << false << false;
    // A switch takes no value. -noping is the one that stores false, under the key "ping".
    QTest::newRow("switches")
        << QStringList{program, "-ssl", "-bs", "-noping"}
        << Settings{{"useSSL", true}, {"browserstart", true}, {"ping", false}} << false << false;
    QTest::newRow("long switch form") << QStringList{program, "-BrowserStart"} << Settings{{"browserstart", true}}
                                      << false << false;
    // Both forms write the same key, so the rule that the later one wins applies across them and 2
    // replaces 1.
    QTest::newRow("port long and short form")
        << QStringList{program, "-port", "1", "-p", "2"} << Settings{{"serverPort", "2"}} << false << false;
    // The parameters are a single argument with a space in it. It begins with two dashes, but as a
    // whole it matches no option and so stays a plain value.
    QTest::newRow("browser and parameters")
        << QStringList{program, "-b", "/usr/bin/chromium", "-bp", "--kiosk http://127.0.0.1:8080/"}
        << Settings{{"browser", "/usr/bin/chromium"}, {"browserparam", "--kiosk http://127.0.0.1:8080/"}} << false
        << false;
    QTest::newRow("long browser forms")
        << QStringList{program, "-browser", "x", "-browserparam", "y"}
        << Settings{{"browser", "x"}, {"browserparam", "y"}} << false << false;
    // Both flags are reported. Giving help precedence over the window is left to the caller.
    QTest::newRow("help with window shows only help")
        << QStringList{program, "-help", "-gui"} << Settings{} << true << true;
    QTest::newRow("short help") << QStringList{program, "-H"} << Settings{} << false << true;
    QTest::newRow("unknown arguments are ignored")
        << QStringList{program, "hello", "-x", "42"} << Settings{} << false << false;
    // The list has one element, in the place of the program path, and it still counts as an
    // option.
    QTest::newRow("the program path is examined too") << QStringList{"-gui"} << Settings{} << true << false;
    // Traced: -url takes "-port" as its value, then "-port" is examined in its turn and takes
    // "81", so both keys are set.
    QTest::newRow("value of a value option can be an option name")
        << QStringList{program, "-url", "-port", "81"} << Settings{{"serverUrl", "-port"}, {"serverPort", "81"}}
        << false << false;
    QTest::newRow("cyrillic value")
        << QStringList{program, "-devid", QString::fromUtf8("Киоск")} << Settings{{"DevID", QString::fromUtf8("Киоск")}}
        << false << false;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Settings, settings);
    QFETCH(bool, showWindow);
    QFETCH(bool, helpOnly);

    const CommandLine parsed = parseCommandLine(arguments);
    // Comparing QVariants can convert between types, so text "true" might pass for a boolean. The
    // loop below therefore compares the stored types as well.
    QCOMPARE(parsed.settings, settings);
    // Types matter: switches are booleans, values are text.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        QCOMPARE(parsed.settings.value(it.key()).userType(), it.value().userType());
    QCOMPARE(parsed.showWindow, showWindow);
    QCOMPARE(parsed.helpOnly, helpOnly);
    // No row of this table contains --version, so the flag has to stay false throughout.
    QVERIFY(!parsed.versionOnly);
}

// The two-dash forms users type in a terminal; every other two-dash option stays ignored.
void TestCommandLine::consoleOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("helpOnly");
    QTest::addColumn<bool>("versionOnly");

    const QString program = "/usr/bin/VortaDevService";
    QTest::newRow("--help") << QStringList{program, "--help"} << true << false;
    QTest::newRow("--HELP ignores case") << QStringList{program, "--HELP"} << true << false;
    QTest::newRow("--version") << QStringList{program, "--version"} << false << true;
    // An option with a value in front of it does not hide --version, which is found at any
    // position.
    QTest::newRow("--version among agent options") << QStringList{program, "-url", "x", "--version"} << false << true;
    // Unlike help, the version has no form with one dash, and -v is not a short form of it.
    QTest::newRow("-version is no option") << QStringList{program, "-version", "-v"} << false << false;
    // -devid takes "--help" as its value, and the argument still asks for help, by the same rule
    // as -gui in parse_data().
    QTest::newRow("--help as a value is examined too") << QStringList{program, "-devid", "--help"} << true << false;
}

void TestCommandLine::consoleOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, helpOnly);
    QFETCH(bool, versionOnly);
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.helpOnly, helpOnly);
    QCOMPARE(parsed.versionOnly, versionOnly);
}

// The questions asked from a console; neither turns off another option, and a path keeps its case.
void TestCommandLine::monitoringOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("statusOnly");
    // Kept apart from the path because an option without a path is still a request: asked with
    // empty text differs from not asked.
    QTest::addColumn<bool>("bundleAsked");
    QTest::addColumn<QString>("bundlePath");
    QTest::addColumn<Settings>("settings");

    const QString program = "/usr/bin/VortaDevService";
    QTest::newRow("no question") << QStringList{program, "-gui"} << false << false << QString() << Settings{};
    QTest::newRow("--status") << QStringList{program, "--status"} << true << false << QString() << Settings{};
    // Status is accepted with one dash or two, in any case.
    QTest::newRow("-STATUS ignores case") << QStringList{program, "-STATUS"} << true << false << QString() << Settings{};
    QTest::newRow("status with agent options")
        << QStringList{program, "-devid", "7", "-status"} << true << false << QString() << Settings{{"DevID", "7"}};
    // Neither three dashes nor the bare word counts, so the match is on exact forms and not on the
    // ending.
    QTest::newRow("---status is no option") << QStringList{program, "---status", "status"} << false << false << QString()
                                           << Settings{};
    // The path contains a space but is one argument, so it has to come back whole.
    QTest::newRow("--support-bundle FILE")
        << QStringList{program, "--support-bundle", "/tmp/Kiosk 47.zip"} << false << true << QString("/tmp/Kiosk 47.zip")
        << Settings{};
    // Only the option name is compared without regard to case. Lowering the whole argument list
    // would spoil the path.
    QTest::newRow("-Support-Bundle keeps the path's case")
        << QStringList{program, "-Support-Bundle", "C:\\Users\\Kiosk\\B.ZIP"} << false << true
        << QString("C:\\Users\\Kiosk\\B.ZIP") << Settings{};
    QTest::newRow("support bundle last gives an empty path")
        << QStringList{program, "-support-bundle"} << false << true << QString("") << Settings{};
    // The parser reports both requests side by side and does not choose between them.
    QTest::newRow("both questions") << QStringList{program, "-support-bundle", "b.zip", "--status"} << true << true
                                    << QString("b.zip") << Settings{};
}

void TestCommandLine::monitoringOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, statusOnly);
    QFETCH(bool, bundleAsked);
    QFETCH(QString, bundlePath);
    QFETCH(Settings, settings);
    const CommandLine parsed = parseCommandLine(arguments);
    QCOMPARE(parsed.statusOnly, statusOnly);
    QCOMPARE(parsed.supportBundlePath.has_value(), bundleAsked);
    // A failed comparison leaves the test function, so from here on the optional holds a value
    // exactly when bundleAsked is true. Reading it when empty would be undefined.
    if (bundleAsked)
        QCOMPARE(*parsed.supportBundlePath, bundlePath);
    QCOMPARE(parsed.settings, settings);
}

void TestCommandLine::restartCommand_data()
{
    QTest::addColumn<QStringList>("original");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<QStringList>("restarted");

    const QString program = "/opt/vorta/VortaDevService";
    QTest::newRow("hidden agent: the same command line")
        << QStringList{program, "-devid", "7"} << false << QStringList{program, "-devid", "7"};
    // The window was not asked for on the original command line, so -showwindow is added at the
    // end to carry its state over to the new process.
    QTest::newRow("window shown on request: shown again, closing hides it")
        << QStringList{program, "-devid", "7"} << true << QStringList{program, "-devid", "7", "-showwindow"};
    // -GUI already shows the window, in any spelling of its case, so the list is passed on
    // unchanged.
    QTest::newRow("window shown by -gui: -gui shows it again")
        << QStringList{program, "-GUI", "-style", "fusion"} << true << QStringList{program, "-GUI", "-style", "fusion"};
    // The option left by the earlier restart is taken out, and the remaining arguments keep their
    // order.
    QTest::newRow("window closed since the last restart: not shown")
        << QStringList{program, "-showwindow", "-noping"} << false << QStringList{program, "-noping"};
    // The old option is removed whatever its case and then added once in lower case, so repeated
    // restarts do not pile up copies.
    QTest::newRow("shown again after a restart: the option once")
        << QStringList{program, "-ShowWindow"} << true << QStringList{program, "-showwindow"};
}

void TestCommandLine::restartCommand()
{
    QFETCH(QStringList, original);
    QFETCH(bool, windowShown);
    QFETCH(QStringList, restarted);

    QCOMPARE(SelfRestart::commandFor(original, windowShown), restarted);
    // The expected list is parsed here, which equals the produced one because the comparison above
    // has passed.
    const CommandLine parsed = parseCommandLine(restarted);
    // What the new agent does with it: shown and hidden on close, or as before.
    QCOMPARE(parsed.showWindow || parsed.showWindowHidingOnClose, windowShown);
    // Hiding on close is expected only if the window is shown and the original did not ask for it
    // with -gui. For "-devid 7" with the window shown that gives true, for "-GUI" false.
    QCOMPARE(parsed.showWindowHidingOnClose, windowShown && !parseCommandLine(original).showWindow);
}

// Runs with a core application only, so no display is needed even though window options are
// tested.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
