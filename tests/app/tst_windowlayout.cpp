// The window's parts never lie over each other, are never cut by the part that holds them and
// never get less room than they need, and the window fits its screen (contents too large for
// it scroll): with the settings file a fresh package install brings (notes on it shown), at
// the size the window opens with, at the least size it can be given and with the
// configuration panel open; here (the offscreen screen of 800 x 600), then again in processes
// of their own at a scale of 1.5 and on X displays of 1280 x 1024 at 96 and 144 dpi.
#include "configwarnings.h"
#include "inifixture.h"
#include "mainwindow.h"
#include "privatenetwork.h"
#include "spoiler.h"
#include "testtime.h"
#include "xvfbdisplay.h"

#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QLayout>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest>

namespace {

QString describe(const QWidget *widget)
{
    QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                  : widget->objectName();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        name += QStringLiteral(" \"%1\"").arg(button->text().left(40));
    const QRect r = widget->geometry();
    return name + QStringLiteral(" (%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The visible widgets a layout places, through its nested layouts.
void placedBy(QLayout *layout, QList<QWidget *> *widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            if (widget->isVisible())
                widgets->append(widget);
        } else if (QLayout *inner = item->layout()) {
            placedBy(inner, widgets);
        }
    }
}

// What a part needs at least: its own minimum, or what its contents ask for.
QSize leastSize(const QWidget *widget)
{
    QSize least = widget->minimumSizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
    const QSizePolicy policy = widget->sizePolicy();
    if (policy.horizontalPolicy() == QSizePolicy::Ignored)
        least.setWidth(0);
    if (policy.verticalPolicy() == QSizePolicy::Ignored)
        least.setHeight(0);
    return least;
}

QSize screenRoom(const QWidget *window)
{
    return window->screen()->availableGeometry().size();
}

// Every fault of the window's parts, in words; empty when there is none.
QStringList layoutFaults(QMainWindow *window)
{
    QStringList faults;
    const QSize room = screenRoom(window);
    if (window->frameGeometry().width() > room.width() || window->frameGeometry().height() > room.height())
        faults << QStringLiteral("the window does not fit its screen of %1x%2").arg(room.width()).arg(room.height());
    // Contents that do not fit may scroll, but they keep all the room they need.
    auto *scroll = qobject_cast<QScrollArea *>(window->centralWidget());
    QWidget *contents = scroll && scroll->widget() ? scroll->widget() : window->centralWidget();
    if (contents->layout() && (contents->width() < contents->layout()->totalMinimumSize().width()
        || contents->height() < contents->layout()->totalHeightForWidth(contents->width())))
        faults << QStringLiteral("%1 is given less room than it needs: %2x%3")
                      .arg(describe(contents))
                      .arg(contents->layout()->totalMinimumSize().width())
                      .arg(contents->layout()->totalHeightForWidth(contents->width()));
    // The main window's own parts: menu bar, contents and status bar.
    QList<QWidget *> top{window->menuBar(), window->centralWidget(), window->statusBar()};
    QList<QPair<QWidget *, QList<QWidget *>>> groups{{window, top}};
    for (QWidget *holder : window->findChildren<QWidget *>()) {
        if (!holder->isVisible() || !holder->layout())
            continue;
        QList<QWidget *> parts;
        placedBy(holder->layout(), &parts);
        groups.append({holder, parts});
    }
    for (const auto &group : qAsConst(groups)) {
        QWidget *holder = group.first;
        // A collapsed part (the configuration panel while closed) shows nothing of its own.
        if (holder->rect().isEmpty())
            continue;
        const QList<QWidget *> &parts = group.second;
        for (int i = 0; i < parts.size(); ++i) {
            QWidget *part = parts.at(i);
            for (int j = i + 1; j < parts.size(); ++j) {
                if (part->geometry().intersects(parts.at(j)->geometry()))
                    faults << QStringLiteral("%1 lies over %2 in %3").arg(describe(part), describe(parts.at(j)),
                                                                          describe(holder));
            }
            if (!holder->rect().contains(part->geometry()))
                faults << QStringLiteral("%1 is cut by the edge of %2").arg(describe(part), describe(holder));
            // An empty label shows nothing that could be cut.
            const auto *label = qobject_cast<const QLabel *>(part);
            if (label && label->text().isEmpty())
                continue;
            // The height a word-wrapped text needs depends on its width: checked below.
            const QSize least = leastSize(part);
            if (part->width() < least.width() || (!part->hasHeightForWidth() && part->height() < least.height()))
                faults << QStringLiteral("%1 is smaller than its least size %2x%3")
                              .arg(describe(part))
                              .arg(least.width())
                              .arg(least.height());
            // A word-wrapped text needs as many lines as its width makes it.
            if (part->hasHeightForWidth() && part->height() < part->heightForWidth(part->width()))
                faults << QStringLiteral("%1 is cut: it needs %2 px of height at its width")
                              .arg(describe(part))
                              .arg(part->heightForWidth(part->width()));
        }
    }
    return faults;
}

QToolButton *spoilerButton(QWidget *window)
{
    for (QToolButton *button : window->findChildren<QToolButton *>()) {
        if (button->text().contains(QStringLiteral("фаил конфигурации")))
            return button;
    }
    return nullptr;
}

// The settings file the Linux package installs, with the browser left alone.
QByteArray packagedIni()
{
    QFile file(QStringLiteral(VDS_SOURCE_DIR "/packaging/linux/VortaDevService.ini"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the packaged settings file");
    return file.readAll().replace("browserstart=true", "browserstart=false");
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void partsApart_data();
    void partsApart();
    void partsApartOnEachDisplay_data();
    void partsApartOnEachDisplay();
};

void TestWindowLayout::initTestCase()
{
    TestNetwork::usePrivateNetwork(); // the window's local server has a fixed port
    // A machine without any print queue, as a fresh install has: the spooler is not there.
    qputenv("CUPS_SERVER", QByteArray(VDS_BINARY_DIR "/tests/no-such-cups.sock"));
}

void TestWindowLayout::partsApart_data()
{
    QTest::addColumn<QString>("size");
    QTest::newRow("the size it opens with") << "opened";
    QTest::newRow("the least size it allows") << "least";
    QTest::newRow("the configuration panel open") << "panel";
}

void TestWindowLayout::partsApart()
{
    QFETCH(QString, size);
    IniFixture::writeIni(packagedIni());
    MainWindow window;
    window.init({});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *notes = window.findChild<QLabel *>(QStringLiteral("lblConfigWarnings"));
    QVERIFY(notes);
    // No queue and no printer name: the note comes once the spooler's (missing) list is in.
    QTRY_VERIFY_WITH_TIMEOUT(notes->isVisible() && notes->text().contains(QStringLiteral("printerName")),
                             TestTime::scaled(10000));
    // A test print's verdict in the panel, as long as such texts get.
    window.findChild<QPushButton *>(QStringLiteral("pbTestPrint"))->click();
    auto *result = window.findChild<QLabel *>(QStringLiteral("lblPrinterResult"));
    QTRY_VERIFY_WITH_TIMEOUT(!result->text().isEmpty() && !result->text().contains(QStringLiteral("ждём")),
                             TestTime::scaled(10000));

    if (size == QLatin1String("least")) {
        window.resize(1, 1);
        QTRY_COMPARE(window.size(), window.minimumSize());
    } else if (size == QLatin1String("panel")) {
        QToolButton *button = spoilerButton(&window);
        QVERIFY(button);
        QSignalSpy opened(window.findChild<Spoiler *>(), &Spoiler::stop_animation);
        const int before = window.height();
        button->click();
        QVERIFY(opened.wait(TestTime::scaled(5000)));
        // It grows, unless it already takes all the screen's height and its contents scroll.
        QVERIFY2(window.height() > before || window.frameGeometry().height() == screenRoom(&window).height(),
                 qPrintable(QStringLiteral("%1 px, was %2").arg(window.height()).arg(before)));
    }
    qInfo("window %dx%d in a frame of %dx%d on a screen of %dx%d", window.width(), window.height(),
          window.frameGeometry().width(), window.frameGeometry().height(), screenRoom(&window).width(),
          screenRoom(&window).height());
    // Once the layouts have settled, with no hand on the window.
    QStringList faults;
    QTRY_VERIFY2_WITH_TIMEOUT((faults = layoutFaults(&window)).isEmpty(),
                              qPrintable(QStringLiteral("window %1x%2, %3 dpi:\n")
                                             .arg(window.width())
                                             .arg(window.height())
                                             .arg(window.logicalDpiY())
                                         + faults.join(QLatin1Char('\n'))),
                              TestTime::scaled(2000));
}

void TestWindowLayout::partsApartOnEachDisplay_data()
{
    QTest::addColumn<int>("xDpi"); // 0: no X display, the offscreen platform
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("offscreen at a scale of 1.5") << 0 << "1.5" << false;
    QTest::newRow("X display at 96 dpi") << 96 << "" << false;
    QTest::newRow("X display at 144 dpi") << 144 << "" << false;
    QTest::newRow("X display at 96 dpi with a window manager") << 96 << "" << true;
    QTest::newRow("X display at 144 dpi with a window manager") << 144 << "" << true;
}

void TestWindowLayout::partsApartOnEachDisplay()
{
    QFETCH(int, xDpi);
    QFETCH(QString, scale);
    QFETCH(bool, windowManager);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    XvfbDisplay display;
    QProcess manager;
    const auto stopManager = qScopeGuard([&manager] {
        manager.terminate();
        if (!manager.waitForFinished(5000))
            manager.kill();
        manager.waitForFinished();
    });
    if (xDpi > 0) {
        QString error;
        QVERIFY2(display.start(xDpi, &error), qPrintable(error));
        env = display.environment();
        if (windowManager) {
            const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
            QVERIFY2(!openbox.isEmpty(), "openbox not found: install the Debian package openbox");
            manager.setProcessEnvironment(env);
            manager.start(openbox, {QStringLiteral("--sm-disable")});
            QVERIFY(manager.waitForStarted());
            // It has taken the display once it announces itself on the root window.
            const auto managed = [&env] {
                QProcess probe;
                probe.setProcessEnvironment(env);
                probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return probe.waitForFinished(5000) && probe.readAllStandardOutput().contains("window id");
            };
            QTRY_VERIFY2_WITH_TIMEOUT(managed(), "openbox did not take the display (xprop: package x11-utils)",
                                      TestTime::scaled(10000));
        }
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QString());
        // The window draws no OpenGL. Mesa's driver, loaded for a GL visual and unloaded
        // before the process ends, keeps a buffer that the leak checker cannot name.
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    }
    if (!scale.isEmpty())
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("partsApart")});
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(TestTime::scaled(120000));
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    // The verdicts with their faults, without the agent's log lines.
    QStringList verdict;
    bool inFailure = false;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("FAIL")))
            inFailure = true;
        if (inFailure || line.startsWith(QLatin1String("PASS")) || line.contains(QLatin1String("in a frame of")))
            verdict << line;
        if (line.startsWith(QLatin1String("   Loc:")))
            inFailure = false;
    }
    QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(verdict.isEmpty() ? output.right(4000) : verdict.join(QLatin1Char('\n'))));
    for (const QString &line : qAsConst(verdict)) {
        if (line.contains(QLatin1String("in a frame of")))
            qInfo("%s", qPrintable(line.mid(line.indexOf(QLatin1String("window ")))));
    }
}

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
