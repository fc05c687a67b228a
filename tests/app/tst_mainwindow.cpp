// The window's widgets and layout, the configuration panel and the help button.
#include "inifixture.h"
#include "localserverforfront.h"
#include "configwarnings.h"
#include "mainwindow.h"
#include "printermanager.h"
#include "privatenetwork.h"
#include "showhelp.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QTcpServer>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <QtTest>

#include <thread>

#include <memory>

namespace {

// Row, column, row span and column span of a widget in the grid that holds it.
QVector<int> gridPlace(QGridLayout *grid, QWidget *widget)
{
    // A widget that is not in this grid gives -1 and then an empty list, which never equals an
    // expected four-number place; the test fails on the comparison instead of reading unset
    // numbers.
    const int index = grid->indexOf(widget);
    if (index < 0)
        return {};
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return {row, column, rowSpan, columnSpan};
}

// Searches by the part of the caption that stays the same whether the panel is open or closed, so
// the button is found in both states. Returns null if no tool button carries it.
QToolButton *spoilerButton(QWidget *window)
{
    for (QToolButton *button : window->findChildren<QToolButton *>()) {
        if (button->text().contains("фаил конфигурации"))
            return button;
    }
    return nullptr;
}

} // namespace

// Each test builds its own MainWindow, so tests influence each other only through what outlives a
// window: the configuration file and its folder, the current directory, the application font and
// the warnings held by ConfigWarnings. A test that needs a certain file therefore writes or
// removes it before calling init.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The window's local server listens on the fixed port: a network of this test's own.
    void initTestCase() { TestNetwork::usePrivateNetwork(); }
    void windowProperties();
    void widgets_data();
    void widgets();
    void groupsSideBySideAndSaveButtonBelow();
    void browserParametersShownWhole_data();
    void browserParametersShownWhole();
    void panelShowsAndKeepsEdits();
    void panelWithoutFileCreatesItEmpty();
    void panelWithoutFolderSaysSo();
    void contextHelpOpensTheHelpDialog();
    void closingAWindowShownOnRequest_data();
    void closingAWindowShownOnRequest();
    void destroyedWindowLeavesNothing();
    void configurationWarningsAreShown();

private:
    // click() runs the connected slots before it returns, so callers can check the panel at once.
    // A failed QVERIFY here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void toggle(MainWindow &window)
    {
        QToolButton *button = spoilerButton(&window);
        QVERIFY(button);
        button->click();
    }
    // Takes the first plain text editor found in the window, so it relies on the panel's editor
    // being the one of that type.
    QPlainTextEdit *editor(MainWindow &window) { return window.findChild<QPlainTextEdit *>(); }
};

void TestMainWindow::windowProperties()
{
    // init is not called, so these are the properties the constructor alone gives the window.
    MainWindow window;
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.windowTitle(), QString("Vorta DevService"));
    QCOMPARE(window.size(), QSize(1147, 319));
    QCOMPARE(window.minimumSize(), QSize(1147, 0));
    QCOMPARE(window.baseSize(), QSize(1147, 0));
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowContextHelpButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // QMainWindow creates an empty menu bar when asked for one it lacks, so this alone proves
    // little; the object name below shows that the window set up its own. The same goes for the
    // status bar.
    QVERIFY(window.menuBar());
    QCOMPARE(window.menuBar()->objectName(), QString("menubar"));
    QVERIFY(window.menuBar()->actions().isEmpty());
    QCOMPARE(window.statusBar()->objectName(), QString("statusbar"));
}

// The place is row, column, row span, column span. cbUseSSL at {0, 0, 1, 2} covers columns 0 and 1
// of row 0, which is why cbPing starts at column 2. Line edits are expected empty, because the
// window is checked before init.
void TestMainWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QVector<int>>("place");

    QTest::newRow("cbUseSSL") << "cbUseSSL" << "QCheckBox" << "Использовать SSL [cmd]" << "gridLayout" << QVector<int>{0, 0, 1, 2};
    QTest::newRow("cbPing") << "cbPing" << "QCheckBox" << "Проверять качество соединения [cmd]" << "gridLayout" << QVector<int>{0, 2, 1, 1};
    QTest::newRow("lblSrvAdr") << "lblSrvAdr" << "QLabel" << "Адрес сервера [cmd]" << "gridLayout" << QVector<int>{1, 0, 1, 1};
    QTest::newRow("leSrvAdr") << "leSrvAdr" << "QLineEdit" << "" << "gridLayout" << QVector<int>{1, 3, 1, 1};
    QTest::newRow("lblSrvPort") << "lblSrvPort" << "QLabel" << "Порт сервера [cmd]" << "gridLayout" << QVector<int>{2, 0, 1, 1};
    QTest::newRow("leSrvPort") << "leSrvPort" << "QLineEdit" << "" << "gridLayout" << QVector<int>{2, 3, 1, 1};
    QTest::newRow("lblDevId") << "lblDevId" << "QLabel" << "ID устройства [cmd]" << "gridLayout" << QVector<int>{4, 0, 1, 1};
    QTest::newRow("leDevId") << "leDevId" << "QLineEdit" << "" << "gridLayout" << QVector<int>{4, 3, 1, 1};
    QTest::newRow("cbBrowserStart") << "cbBrowserStart" << "QCheckBox" << "Автоматический запуск браузера [cmd]" << "gridLayout_3" << QVector<int>{0, 0, 1, 1};
    QTest::newRow("lblBrawserPath") << "lblBrawserPath" << "QLabel" << "Путь к браузеру [cmd]" << "gridLayout_3" << QVector<int>{1, 0, 1, 1};
    QTest::newRow("leBrawserPath") << "leBrawserPath" << "QLineEdit" << "" << "gridLayout_3" << QVector<int>{1, 3, 1, 1};
    QTest::newRow("pbOpenBrowser") << "pbOpenBrowser" << "QPushButton" << "..." << "gridLayout_3" << QVector<int>{1, 4, 1, 1};
    QTest::newRow("lblBrawserParam") << "lblBrawserParam" << "QLabel" << "Параметры запуска браузера [cmd]" << "gridLayout_3" << QVector<int>{2, 0, 1, 1};
    QTest::newRow("leBrawserParam") << "leBrawserParam" << "QLineEdit" << "" << "gridLayout_3" << QVector<int>{2, 3, 1, 1};
    QTest::newRow("groupBox") << "groupBox" << "QGroupBox" << "Настройки подключения" << "gridLayout_2" << QVector<int>{0, 0, 1, 1};
    QTest::newRow("groupBox_2") << "groupBox_2" << "QGroupBox" << "Параметры открытия браузера" << "gridLayout_2" << QVector<int>{0, 1, 1, 1};
}

void TestMainWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QString, grid);
    QFETCH(QVector<int>, place);

    MainWindow window;
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // Compares the exact class, so a subclass fails here although the casts below would accept it.
    QCOMPARE(QString(widget->metaObject()->className()), className);
    // Check boxes and push buttons both take this branch, since both are QAbstractButton; the
    // other branches are for widgets that keep their text elsewhere.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(widget))
        QCOMPARE(edit->text(), text);
    // A separate if, not another else: check boxes have already been caught by the button branch
    // above.
    if (auto *check = qobject_cast<QCheckBox *>(widget))
        QVERIFY(!check->isChecked());
    auto *layout = window.findChild<QGridLayout *>(grid);
    QVERIFY2(layout, qPrintable(grid));
    QCOMPARE(gridPlace(layout, widget), place);
}

void TestMainWindow::groupsSideBySideAndSaveButtonBelow()
{
    MainWindow window;
    auto *connection = window.findChild<QGridLayout *>("gridLayout");
    QCOMPARE(connection->horizontalSpacing(), 7);
    QCOMPARE(connection->contentsMargins(), QMargins(11, 11, 11, 11));
    // Column 3 holds the path and parameter fields, so extra width goes to them and not to the
    // labels.
    QCOMPARE(window.findChild<QGridLayout *>("gridLayout_3")->columnStretch(3), 1);
    auto *open = window.findChild<QPushButton *>("pbOpenBrowser");
    QCOMPARE(open->maximumSize(), QSize(20, 20));

    auto *column = window.findChild<QVBoxLayout *>("verticalLayout_2");
    QVERIFY(column);
    auto *save = window.findChild<QPushButton *>("pBSaveParam");
    QCOMPARE(save->text(), QString("Сохранить изменения"));
    // Indexes count layout items, nested layouts included: item 1 is the inner column with the
    // panel, item 3 the button. The stretch checked next gives spare height to item 1.
    QCOMPARE(column->indexOf(save), 3);
    QCOMPARE(column->stretch(1), 1);
    auto *outer = window.findChild<QGridLayout *>("gridLayout_2");
    bool found = false;
    for (int i = 0; i < outer->count(); ++i) {
        // layout() is null for items that hold a widget, such as the group boxes, so only a nested
        // layout can match.
        if (outer->itemAt(i)->layout() == column) {
            found = true;
            int row, col, rowSpan, colSpan;
            outer->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
            // Row 4, from column 0 over two columns: below both group boxes, which stand in row 0
            // at columns 0 and 1.
            QCOMPARE(QVector<int>({row, col, rowSpan, colSpan}), QVector<int>({4, 0, 1, 2}));
        }
    }
    QVERIFY(found);
    // The configuration panel sits in the inner column, above the save button.
    auto *inner = window.findChild<QVBoxLayout *>("verticalLayout");
    QVERIFY(inner);
    // QCOMPARE wants the same type on both sides, hence the cast to the base class.
    QCOMPARE(column->itemAt(1)->layout(), static_cast<QLayout *>(inner));
}

void TestMainWindow::browserParametersShownWhole_data()
{
    QTest::addColumn<int>("pointSize");
    // Qt's default under X11, offscreen, and a large font as on a high-dpi or enlarged display.
    QTest::newRow("9 pt") << 9;
    QTest::newRow("12 pt") << 12;
    QTest::newRow("16 pt") << 16;
}

void TestMainWindow::browserParametersShownWhole()
{
    QFETCH(int, pointSize);
    // The font belongs to the whole application, so it is remembered here and put back at the end
    // for the tests that follow. The inner block destroys the window before that.
    const QFont previous = QApplication::font();
    QFont font = previous;
    font.setPointSize(pointSize);
    QApplication::setFont(font);
    {
        MainWindow window;
        window.show();
        // The field has its laid-out width only once the window is shown; measured earlier, the
        // room would be meaningless.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *edit = window.findChild<QLineEdit *>("leBrawserParam");
        const QString typical = QStringLiteral("--no-sandbox http://127.0.0.1:8080/");
        edit->setText(typical);
        // The room for text: the style's contents rectangle less the line edit's own margins.
        QStyleOptionFrame option;
        option.initFrom(edit);
        // initFrom fills in the general state and rectangle but not the frame width, which the
        // style needs to work out the contents rectangle.
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QMargins text = edit->textMargins();
        // Takes off 2 pixels on each side and then the text margins: a contents width of 300 with
        // no text margins leaves a room of 296.
        const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 2 * 2
            - text.left() - text.right();
        // Strictly less: a text exactly as wide as the room fails.
        QVERIFY2(edit->fontMetrics().horizontalAdvance(typical) < room,
                 qPrintable(QStringLiteral("text %1 px, room %2 px").arg(edit->fontMetrics().horizontalAdvance(typical)).arg(room)));
    }
    QApplication::setFont(previous);
}

void TestMainWindow::panelShowsAndKeepsEdits()
{
    IniFixture::writeIni("[Common]\nDevID=3\n");
    MainWindow window;
    // The settings come in as a map here; destroyedWindowLeavesNothing passes an empty map and
    // puts the same keys in the file instead.
    window.init({{"browserstart", false}, {"ping", false}, {"serverPort", "1"}});
    QToolButton *button = spoilerButton(&window);
    QCOMPARE(button->text(), QString("Показать фаил конфигурации"));
    QCOMPARE(button->arrowType(), Qt::RightArrow);

    toggle(window);
    QCOMPARE(button->text(), QString("Скрыть фаил конфигурации"));
    QCOMPARE(button->arrowType(), Qt::DownArrow);
    QVERIFY(editor(window)->toPlainText().contains("DevID=3"));

    // The operator's edits survive closing and opening the panel.
    editor(window)->setPlainText("[Common]\nDevID=99\n");
    toggle(window);
    QCOMPARE(button->text(), QString("Показать фаил конфигурации"));
    // Changed while the panel is closed, so the next opening has to choose between DevID=4 in the
    // file and the typed DevID=99; the typed text must win.
    IniFixture::writeIni("[Common]\nDevID=4\n");
    toggle(window);
    QCOMPARE(editor(window)->toPlainText(), QString("[Common]\nDevID=99\n"));

    // Without edits, opening rereads the file.
    MainWindow second;
    // A new window has no edits of its own, so it shows the file's DevID=4 and not the first
    // window's 99.
    second.init({{"browserstart", false}, {"ping", false}, {"serverPort", "1"}});
    toggle(second);
    QVERIFY(editor(second)->toPlainText().contains("DevID=4"));
    toggle(second);
    // This window has already shown 4, so seeing 5 after the next opening proves that the file was
    // read again.
    IniFixture::writeIni("[Common]\nDevID=5\n");
    toggle(second);
    QVERIFY(editor(second)->toPlainText().contains("DevID=5"));
}

void TestMainWindow::panelWithoutFileCreatesItEmpty()
{
    // Written first so that the folder exists when the file is removed; a missing folder is the
    // separate case of panelWithoutFolderSaysSo.
    IniFixture::writeIni("");
    IniFixture::removeIni();
    MainWindow window;
    window.init({{"browserstart", false}, {"ping", false}, {"serverPort", "1"}});
    toggle(window);
    QCOMPARE(editor(window)->toPlainText(), QString());
    QVERIFY(QFile::exists(iniFilePath()));
    QCOMPARE(QFileInfo(iniFilePath()).size(), 0);
}

void TestMainWindow::panelWithoutFolderSaysSo()
{
    IniFixture::removeIni();
    // path() only cuts the string, so it works although the file has just been removed.
    const QString folder = QFileInfo(iniFilePath()).path();
    QDir(folder).removeRecursively();
    MainWindow window;
    window.init({{"browserstart", false}, {"ping", false}, {"serverPort", "1"}});
    // The log manager made its logs folder inside the configuration folder; take it away again.
    QDir(folder).removeRecursively();
    toggle(window);
    QCOMPARE(editor(window)->toPlainText(), QString("Файл конфигурации не найден"));
    // The note under the fields says what is missing and what to do.
    auto *note = window.findChild<QLabel *>("lblConfigAccess");
    // The window is never shown, so isVisible() would be false for every child; isHidden() tells
    // whether the label itself is hidden.
    QVERIFY(note && !note->isHidden());
    QCOMPARE(note->text(), QString("Настройки из этого окна не сохранятся: папки %1 нет. Создайте её (на Windows — от "
                                   "имени администратора) и перезапустите программу.")
                               .arg(QDir::toNativeSeparators(folder)));
}

void TestMainWindow::contextHelpOpensTheHelpDialog()
{
    QTemporaryDir dir;
    // The current directory becomes an empty temporary one, so that no help file is found and the
    // dialog shows its fallback text. The old path is read first and restored before the checks,
    // so a failed check cannot leave the process in a directory that is about to be deleted.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    MainWindow window;
    window.show();
    QString shownText;
    bool wasModal = false;
    // Queued before the dialog opens, because a modal dialog keeps the call below from returning.
    // The timer fires inside the dialog's own event loop, notes its state and text and closes it.
    // If no ShowHelp is active, wasModal stays false and the test fails.
    QTimer::singleShot(0, [&] {
        auto *help = qobject_cast<ShowHelp *>(QApplication::activeModalWidget());
        if (help) {
            wasModal = help->isModal();
            shownText = help->findChild<QTextEdit *>("textEdit")->toPlainText();
            help->close();
        }
    });
    QWhatsThis::enterWhatsThisMode();
    QDir::setCurrent(previous);
    // The window must also have left the mode again, or the next click would still be taken as a
    // request for help.
    QVERIFY(!QWhatsThis::inWhatsThisMode());
    QVERIFY(wasModal);
    QCOMPARE(shownText, QString("Фаил справки не найден, обратитесь в поддержку."));
}

void TestMainWindow::closingAWindowShownOnRequest_data()
{
    QTest::addColumn<bool>("startedWithWindow"); // -gui at the start
    QTest::addColumn<bool>("closeEnds");         // closing is accepted, which ends a -gui agent

    QTest::newRow("hidden agent, shown on request: closing hides") << false << false;
    QTest::newRow("-gui agent asked again: closing is as before") << true << true;
}

void TestMainWindow::closingAWindowShownOnRequest()
{
    QFETCH(bool, startedWithWindow);
    QFETCH(bool, closeEnds);
    MainWindow window;
    // Stands for an agent started with -gui: its window is already visible when the request comes.
    if (startedWithWindow)
        window.show();
    window.showOnRequest();
    QVERIFY(window.isVisible());
    // Has to be announced before close(). The expected message is kept out of the output, and the
    // test fails if it never comes.
    if (!closeEnds)
        QTest::ignoreMessage(QtInfoMsg, "window closed: hidden, the agent goes on");
    // close() returns whether the close was accepted. A hidden agent's window refuses it and hides
    // itself, so the result is false although the window disappears; with -gui it is true.
    QCOMPARE(window.close(), closeEnds);
    QVERIFY(window.isHidden());
    if (closeEnds)
        return; // the last window closed: the agent ends
    // Shown and closed again: the same each time.
    window.showOnRequest();
    QVERIFY(window.isVisible());
    // One announcement covers one message, so the second closing needs its own.
    QTest::ignoreMessage(QtInfoMsg, "window closed: hidden, the agent goes on");
    QCOMPARE(window.close(), false);
}

// Everything init starts belongs to the window: once it is gone the application holds none of
// it, and the local server's port is free for the next window.
void TestMainWindow::destroyedWindowLeavesNothing()
{
    IniFixture::writeIni("[Common]\nserverPort=1\nbrowserstart=false\nping=false\n[Printer]\nprinterType=Typical\n");
    // The second round shows that a new window can start everything again after the first has been
    // destroyed.
    for (int round = 0; round < 2; ++round) {
        // Held by pointer so that the window can be destroyed in the middle of the round, before
        // the checks on what remains.
        auto window = std::make_unique<MainWindow>();
        window->init({});
        QVERIFY(window->findChild<PrinterManager *>());
        QVERIFY(window->findChild<LocalServerForFront *>());
        // Together with the two checks above this shows that init really started something;
        // without that, finding nothing afterwards would prove nothing.
        QVERIFY(window->findChildren<QTimer *>().size() >= 6);
        window.reset();
        // Looks at the application's direct children, where an object given the application as
        // parent instead of the window would remain. BrowserSupervisor is matched by class name,
        // which needs no declaration here.
        for (QObject *child : QCoreApplication::instance()->children()) {
            QVERIFY2(!qobject_cast<QTimer *>(child) && !qobject_cast<PrinterManager *>(child)
                         && !qobject_cast<LocalServerForFront *>(child) && !child->inherits("BrowserSupervisor"),
                     child->metaObject()->className());
        }
        // Declared inside the loop, so the port is released at the end of the round and the next
        // window can listen on it.
        QTcpServer port;
        QVERIFY2(port.listen(QHostAddress::LocalHost, 45454), qPrintable(port.errorString()));
    }
}

void TestMainWindow::configurationWarningsAreShown()
{
    // Given before the window exists (the start-up's check) and while it is open (a later read
    // of the file, on the printer thread among others). The log has its own language, the
    // window the operator's.
    const QString before = QStringLiteral("test warning before the window %1").arg(QCoreApplication::applicationPid());
    const QString shownBefore = QStringLiteral("замечание до окна %1").arg(QCoreApplication::applicationPid());
    const QString later = QStringLiteral("test warning while the window is open");
    const QString shownLater = QStringLiteral("замечание при открытом окне");
    // The text is escaped and matched as a pattern, so it may stand anywhere in the logged line.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(before)));
    // No window exists yet, so ConfigWarnings has to keep the warning until one asks for it.
    ConfigWarnings::instance()->warn(before, shownBefore);
    // A key the agent does not know, as an operator mistypes it.
    IniFixture::writeIni("[Common]\nserverPort=1\nbrowserstart=false\nping=false\nDevId2=5\n"
                         "[Printer]\nprinterType=Typical\n");
    MainWindow window;
    window.init({});
    auto *label = window.findChild<QLabel *>(QStringLiteral("lblConfigWarnings"));
    QVERIFY(label);
    QVERIFY(!label->isHidden());
    QVERIFY2(label->text().startsWith(QStringLiteral("Замечания к файлу настроек")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(shownBefore), qPrintable(label->text()));
    // Warned while the window reads the file: it arrives queued.
    QTRY_VERIFY2(label->text().contains(QStringLiteral("Группа [Common]: неизвестный ключ DevId2 не используется")),
                 qPrintable(label->text()));
    // Only the operator's wording may reach the label: neither the log text of the early warning
    // nor the English wording for the mistyped key.
    QVERIFY2(!label->text().contains(before) && !label->text().contains("unknown key"), qPrintable(label->text()));
    // Makes sure the text is absent beforehand, so that finding it below can only come from the
    // warning given in between.
    QVERIFY(!label->text().contains(shownLater));
    // join() waits until warn() has returned, so the captured strings outlive their use. The label
    // belongs to this thread and changes only when its event loop runs, hence the retrying check
    // that follows.
    std::thread([&] { ConfigWarnings::instance()->warn(later, shownLater); }).join();
    QTRY_VERIFY(label->text().contains(shownLater));
    QVERIFY(!label->text().contains(later));
}

// Creates a full QApplication, which the widgets here cannot do without.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
