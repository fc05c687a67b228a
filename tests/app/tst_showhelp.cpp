// The help dialog and its readme.txt from the working folder.
#include "showhelp.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

// Checks a dialog that loads readme.txt from the current folder each time it is built. init()
// moves the process into a fresh temporary folder for each test and data row, and cleanup() moves
// it back. A test therefore writes the readme it wants first and builds the dialog afterwards,
// because text written later would not be seen. The tests find the text view and the buttons as
// child objects and compare what they show, and the last test measures where characters land on
// screen.
class TestShowHelp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void properties();
    void content_data();
    void content();
    void fileIsRereadEachTime();
    void closeButtonCloses();
    void shippedTablesLineUp_data();
    void shippedTablesLineUp();

private:
    // Opening with WriteOnly empties an existing file, so a second call replaces the text. The
    // file closes when the local QFile goes out of scope, so the bytes are written out before the
    // caller builds a dialog.
    void writeReadme(const QByteArray &bytes)
    {
        QFile file(m_dir->filePath("readme.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Builds a new dialog for each call, so it reports what construction reads at that moment.
    QString shownText()
    {
        ShowHelp help;
        return help.findChild<QTextEdit *>("textEdit")->toPlainText();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

void TestShowHelp::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_previous = QDir::currentPath();
    // The old folder has to be read before this line, or cleanup() would have nowhere to return
    // to.
    QDir::setCurrent(m_dir->path());
}

void TestShowHelp::cleanup()
{
    // Leave the folder before deleting it: some systems refuse to remove a process's current
    // directory.
    QDir::setCurrent(m_previous);
    m_dir.reset();
}

void TestShowHelp::properties()
{
    ShowHelp help;
    QCOMPARE(help.objectName(), QString("ShowHelp"));
    QCOMPARE(help.windowTitle(), QString("Справка"));
    QCOMPARE(help.size(), QSize(602, 308));
    QVERIFY(help.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(help.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto *edit = help.findChild<QTextEdit *>("textEdit");
    QVERIFY(edit);
    QVERIFY(edit->isEnabled());
    QVERIFY(edit->isReadOnly());
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    help.close();
    QVERIFY(!help.isVisible());
}

void TestShowHelp::content_data()
{
    QTest::addColumn<QByteArray>("file"); // null: no readme.txt
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("formatted");

    QTest::newRow("missing file") << QByteArray() << QString("Фаил справки не найден, обратитесь в поддержку.") << false;
    QTest::newRow("plain text keeps line breaks")
        << QByteArray("Справка\nСтрока два\n\nконец") << QString("Справка\nСтрока два\n\nконец") << false;
    QTest::newRow("CRLF line ends, as the Windows copy has them, are one line break each")
        << QByteArray("Справка\r\nСтрока два\r\n\r\nконец") << QString("Справка\nСтрока два\n\nконец") << false;
    QTest::newRow("html is formatted")
        << QByteArray("<html><body><b>Жирный</b> текст</body></html>") << QString("Жирный текст") << true;
}

void TestShowHelp::content()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(bool, formatted);
    // A null array leaves the folder empty. An empty but non-null one would still create a file of
    // zero bytes, which is why this is not isEmpty().
    if (!file.isNull())
        writeReadme(file);
    ShowHelp help;
    auto *edit = help.findChild<QTextEdit *>("textEdit");
    QCOMPARE(edit->toPlainText(), shown);
    // Qt 5 writes bold as weight 600 and Qt 6 as 700, so either one counts as formatted.
    QCOMPARE(edit->toHtml().contains("font-weight:600") || edit->toHtml().contains("font-weight:700"), formatted);
}

void TestShowHelp::fileIsRereadEachTime()
{
    writeReadme("first");
    QCOMPARE(shownText(), QString("first"));
    writeReadme("second");
    QCOMPARE(shownText(), QString("second"));
}

// A kiosk has no window manager, so no title bar: the dialog's own button must close it.
void TestShowHelp::closeButtonCloses()
{
    ShowHelp help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    auto *box = help.findChild<QDialogButtonBox *>();
    QVERIFY(box);
    QPushButton *close = box->button(QDialogButtonBox::Close);
    QVERIFY(close);
    QCOMPARE(close->text(), QString("Закрыть"));
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!help.isVisible());
    QCOMPARE(help.result(), int(QDialog::Rejected));
}

// The shipped help text lines its tables up with spaces; in the dialog the second column of each
// table must start at one x position.
void TestShowHelp::shippedTablesLineUp_data()
{
    QTest::addColumn<QString>("heading");
    QTest::newRow("status line texts") << "Строка состояния окна";
    QTest::newRow("command-line keys") << "Ключи командной строки";
}

void TestShowHelp::shippedTablesLineUp()
{
    QFETCH(QString, heading);
    QFile shipped(VDS_SOURCE_DIR "/app/readme.txt");
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    writeReadme(shipped.readAll());
    ShowHelp help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    auto *edit = help.findChild<QTextEdit *>("textEdit");
    // QFontInfo describes the font really in use, not the one asked for. Padding with spaces lines
    // up only if each character is equally wide.
    QVERIFY(QFontInfo(edit->font()).fixedPitch());

    QTextBlock block = edit->document()->begin();
    while (block.isValid() && block.text() != heading)
        block = block.next();
    QVERIFY2(block.isValid(), qPrintable(heading));
    block = block.next().next(); // the underline
    QList<int> columns;
    QStringList lines;
    // A table row: two spaces, the first column, a run of at least two spaces, the second.
    const QRegularExpression row(QStringLiteral("^  \\S.*?\\s{2,}(\\S)"));
    for (; block.isValid() && block.text().startsWith("  "); block = block.next()) {
        // For "  ab   cd" the lazy part stops at the first run of two spaces, and group 1 starts
        // at index 7, the "c".
        const QRegularExpressionMatch match = row.match(block.text());
        QVERIFY2(match.hasMatch(), qPrintable(block.text()));
        QTextCursor cursor(block);
        // Cursor positions count from the start of the document, so the block's own offset is
        // added to the index in the line.
        cursor.setPosition(block.position() + match.capturedStart(1));
        columns.append(edit->cursorRect(cursor).x());
        lines.append(block.text());
    }
    // Without a minimum number of rows, a table that was not recognised would pass with nothing
    // compared.
    QVERIFY2(columns.size() >= 5, qPrintable(lines.join('\n')));
    for (int i = 1; i < columns.size(); ++i)
        QVERIFY2(qAbs(columns.at(i) - columns.first()) <= 1, qPrintable(lines.at(i) + " / " + lines.first()));
}

QTEST_MAIN(TestShowHelp)
#include "tst_showhelp.moc"
