// The toolkit's Russian texts: which folder qtbase_ru.qm is taken from, and what the operator
// then sees on standard buttons and in a line edit's context menu.
#include "toolkittranslations.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

class TestToolkitTranslations : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void defaultFolders();
    void folders_data();
    void folders();

private:
    static QString closeButtonText()
    {
        QDialogButtonBox box(QDialogButtonBox::Close);
        return box.button(QDialogButtonBox::Close)->text();
    }
    static QStringList contextMenuTexts()
    {
        QLineEdit edit;
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts.append(action->text());
        }
        return texts;
    }
};

void TestToolkitTranslations::cleanup()
{
    // A translator's destructor takes it off the application.
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator *>());
}

// Debian's packages put the files in the toolkit's own folder; the Windows folder beside the
// program. The toolkit's folder comes first.
void TestToolkitTranslations::defaultFolders()
{
    const QStringList folders = toolkitTranslationFolders();
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.at(0), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCOMPARE(folders.at(1), QCoreApplication::applicationDirPath() + "/translations");
    QVERIFY2(QFile::exists(folders.at(0) + "/qtbase_ru.qm"),
             "qtbase_ru.qm missing from the toolkit's folder: install qttranslations5-l10n");
}

void TestToolkitTranslations::folders_data()
{
    QTest::addColumn<QStringList>("layout"); // "empty", "system", "copy": folders in order
    QTest::addColumn<int>("chosen");         // index of the folder used, -1: none
    QTest::newRow("toolkit's folder") << QStringList{"system", "copy"} << 0;
    QTest::newRow("an empty toolkit folder falls back to the program's") << QStringList{"empty", "copy"} << 1;
    QTest::newRow("nowhere") << QStringList{"empty", "empty"} << -1;
}

void TestToolkitTranslations::folders()
{
    QFETCH(QStringList, layout);
    QFETCH(int, chosen);
    const QString system = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    QTemporaryDir empty;
    QTemporaryDir copy;
    QVERIFY(QFile::copy(system + "/qtbase_ru.qm", copy.filePath("qtbase_ru.qm")));
    QStringList folders;
    for (const QString &kind : layout)
        folders.append(kind == "system" ? system : kind == "copy" ? copy.path() : empty.path());

    QCOMPARE(closeButtonText(), QString("Close"));
    const QString loaded = installToolkitTranslations(QCoreApplication::instance(), folders);
    if (chosen < 0) {
        QCOMPARE(loaded, QString());
        QCOMPARE(closeButtonText(), QString("Close"));
        return;
    }
    QCOMPARE(loaded, QDir(folders.at(chosen)).filePath("qtbase_ru.qm"));
    QCOMPARE(closeButtonText(), QString("Закрыть"));
    const QStringList menu = contextMenuTexts();
    QVERIFY2(menu.filter("Копировать").size() == 1, qPrintable(menu.join(", ")));
    QVERIFY2(menu.filter("Copy").isEmpty(), qPrintable(menu.join(", ")));
}

QTEST_MAIN(TestToolkitTranslations)
#include "tst_toolkittranslations.moc"
