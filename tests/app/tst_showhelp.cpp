// The help dialog and its readme.txt from the working folder.
#include "showhelp.h"

#include <QTextEdit>
#include <QtTest>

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

private:
    void writeReadme(const QByteArray &bytes)
    {
        QFile file(m_dir->filePath("readme.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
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
    QDir::setCurrent(m_dir->path());
}

void TestShowHelp::cleanup()
{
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
    QTest::newRow("html is formatted")
        << QByteArray("<html><body><b>Жирный</b> текст</body></html>") << QString("Жирный текст") << true;
}

void TestShowHelp::content()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, shown);
    QFETCH(bool, formatted);
    if (!file.isNull())
        writeReadme(file);
    ShowHelp help;
    auto *edit = help.findChild<QTextEdit *>("textEdit");
    QCOMPARE(edit->toPlainText(), shown);
    QCOMPARE(edit->toHtml().contains("font-weight:600") || edit->toHtml().contains("font-weight:700"), formatted);
}

void TestShowHelp::fileIsRereadEachTime()
{
    writeReadme("first");
    QCOMPARE(shownText(), QString("first"));
    writeReadme("second");
    QCOMPARE(shownText(), QString("second"));
}

QTEST_MAIN(TestShowHelp)
#include "tst_showhelp.moc"
