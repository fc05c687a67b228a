// The save of the settings form and of the configuration panel's text, without a window, on
// files as operators leave them: written in Notepad, in the Russian ANSI code page, read-only,
// missing, and edited in the panel.
#include "commonsettingssaver.h"
#include "settingkeys.h"

#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <unistd.h>

namespace {

using Result = CommonSettingsSaver::Outcome::Result;

const QString savedText = QStringLiteral("Настройки сохранены");

// The fields as the window fills them from the settings in force.
QVariantMap formShowing(const CommonSettings &common)
{
    const QStringList boxes{SettingKey::browserstart, SettingKey::ping, SettingKey::useSSL};
    QVariantMap fields;
    for (const QString &key : CommonSettings::keys()) {
        const QVariant value = common.map().value(key);
        fields.insert(key, boxes.contains(key) ? QVariant(value.toBool()) : QVariant(value.toString()));
    }
    return fields;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Root writes over any file's mode bits; the agent's own user does not. The save runs with the
// effective user nobody while this lives, so a read-only file is read-only here as well.
class AsUnprivilegedUser
{
public:
    explicit AsUnprivilegedUser(bool wanted) : m_switched(wanted && geteuid() == 0)
    {
        if (m_switched && seteuid(65534) != 0)
            qFatal("cannot take the effective user nobody");
    }
    ~AsUnprivilegedUser()
    {
        if (m_switched && seteuid(0) != 0)
            qFatal("cannot return to root");
    }
    AsUnprivilegedUser(const AsUnprivilegedUser &) = delete;
    AsUnprivilegedUser &operator=(const AsUnprivilegedUser &) = delete;

private:
    bool m_switched;
};

} // namespace

Q_DECLARE_METATYPE(Result)

class TestCommonSettingsSaver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void save_data();
    void save();
    void laterFormSaveKeepsTheSavedText();
    void panelKeepsUnsavedEdits();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("VortaDevService.ini")); }
    void writeFile(const QByteArray &bytes) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCommonSettingsSaver::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The unprivileged user (still of root's group) reaches the file through it.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                     | QFile::ExeOther));
}

void TestCommonSettingsSaver::writeFile(const QByteArray &bytes) const
{
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void TestCommonSettingsSaver::save_data()
{
    QTest::addColumn<QByteArray>("original"); // null: no file
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("panelOpened");
    QTest::addColumn<QString>("key");          // the field changed, if any
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("editFrom");     // the panel's text edited: editFrom replaced by editTo
    QTest::addColumn<QString>("editTo");
    QTest::addColumn<QByteArray>("expected");  // the file afterwards; null: no file
    QTest::addColumn<Result>("result");
    QTest::addColumn<bool>("restartAdvised");
    QTest::addColumn<QString>("text");         // the status bar's text; "%1" is the file's path

    const QByteArray notepad = "\xEF\xBB\xBF; kiosk 12\r\n[Common]\r\nserverUrl=old.example\r\n"
                               "DevID = kiosk-7\r\n\r\n[Printer]\r\nprinterName=\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0\r\n";
    const QByteArray cp1251 = "[Common]\nDevID=3\n[Printer]\nprinterName=" + QTextCodec::codecForName("windows-1251")->fromUnicode(QStringLiteral("Касса")) + "\n";
    const QString notSaved = QStringLiteral("Не удалось сохранить файл конфигурации %1: ");

    QTest::newRow("form, Notepad file: one line rewritten, BOM and CRLF kept")
        << notepad << false << true << QString(SettingKey::serverUrl) << "new.example" << QString() << QString()
        << QByteArray(notepad).replace("old.example", "new.example") << Result::Saved << false << savedText;
    QTest::newRow("form, a key the file lacks goes to the end of its group")
        << notepad << false << true << QString(SettingKey::serverPort) << "8443" << QString() << QString()
        << QByteArray(notepad).replace("kiosk-7\r\n", "kiosk-7\r\nserverPort=8443\r\n") << Result::Saved << false
        << savedText;
    QTest::newRow("form, cp1251 file: the other group's bytes kept")
        << cp1251 << false << false << QString(SettingKey::DevID) << "4" << QString() << QString()
        << QByteArray(cp1251).replace("DevID=3", "DevID=4") << Result::Saved << false << savedText;
    QTest::newRow("form, nothing changed: not a byte written")
        << notepad << false << true << QString() << QString() << QString() << QString() << notepad
        << Result::NothingChanged << false << savedText;
    QTest::newRow("form, read-only file: kept, the reason shown")
        << notepad << true << true << QString(SettingKey::serverUrl) << "new.example" << QString() << QString() << notepad
        << Result::NotSaved << false << notSaved;
    QTest::newRow("form, no file: none made")
        << QByteArray() << false << false << QString(SettingKey::DevID) << "4" << QString() << QString() << QByteArray()
        << Result::NoFile << false << QStringLiteral("Файл конфигурации не найден: %1");
    QTest::newRow("panel, Notepad file: the text in its BOM and CRLF, restart advised")
        << notepad << false << true << QString() << QString() << "; kiosk 12" << "; kiosk 14"
        << QByteArray(notepad).replace("kiosk 12", "kiosk 14") << Result::Saved << true << savedText;
    QTest::newRow("panel and form both edited: the panel's text wins in the file")
        << notepad << false << true << QString(SettingKey::serverUrl) << "form.example" << "old.example" << "panel.example"
        << QByteArray(notepad).replace("old.example", "panel.example") << Result::Saved << true << savedText;
    QTest::newRow("panel, read-only file: kept, no restart advised")
        << notepad << true << true << QString() << QString() << "; kiosk 12" << "; kiosk 14" << notepad
        << Result::NotSaved << false << notSaved;
}

void TestCommonSettingsSaver::save()
{
    QFETCH(QByteArray, original);
    QFETCH(bool, readOnly);
    QFETCH(bool, panelOpened);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, editFrom);
    QFETCH(QString, editTo);
    QFETCH(QByteArray, expected);
    QFETCH(Result, result);
    QFETCH(bool, restartAdvised);
    QFETCH(QString, text);
    if (!original.isNull())
        writeFile(original);
    if (readOnly)
        QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    AsUnprivilegedUser asAgent(readOnly);
    CommonSettingsSaver saver(path());
    bool fileExists = false;
    CommonSettings common = saver.read({}, &fileExists);
    QCOMPARE(fileExists, !original.isNull());
    QVariantMap fields = formShowing(common);
    common.setShown(fields);
    QString editor;
    if (panelOpened) {
        const std::optional<CommonSettingsSaver::PanelText> shown = saver.panelText(editor);
        QVERIFY(shown);
        QCOMPARE(shown->readOnly, readOnly);
        editor = shown->text;
        saver.editorShows(editor);
    }
    if (!editFrom.isEmpty()) {
        QVERIFY2(editor.contains(editFrom), qPrintable(editor));
        editor.replace(editFrom, editTo);
    }
    if (!key.isEmpty())
        fields.insert(key, value);

    const CommonSettingsSaver::Outcome outcome = saver.save(common, fields, editor);
    QCOMPARE(outcome.result, result);
    QCOMPARE(outcome.rawText, !editFrom.isEmpty());
    QCOMPARE(outcome.restartAdvised, restartAdvised);
    if (text.contains("%1"))
        QVERIFY2(outcome.text.startsWith(text.arg(path())), qPrintable(outcome.text));
    else
        QCOMPARE(outcome.text, text);
    QCOMPARE(QFile::exists(path()), !expected.isNull());
    QCOMPARE(contentOf(path()), expected);
    // Saved or not, the form's value is the one in force.
    if (!key.isEmpty())
        QCOMPARE(common.value(key).toString(), value);
    // A change the file did not take is written by the next save.
    QCOMPARE(common.hasUnsavedChanges(), !key.isEmpty() && (result == Result::NotSaved || result == Result::NoFile));
}

void TestCommonSettingsSaver::laterFormSaveKeepsTheSavedText()
{
    writeFile("[Common]\nDevID=3\n; kept\n");
    CommonSettingsSaver saver(path());
    bool fileExists = false;
    CommonSettings common = saver.read({}, &fileExists);
    QVariantMap fields = formShowing(common);
    common.setShown(fields);
    const QString edited = saver.panelText(QString())->text + "; added in the panel\n";
    QVERIFY(saver.save(common, fields, edited).restartAdvised);

    // The panel still shows the saved text: a form change alone writes only its own line.
    fields.insert(SettingKey::DevID, "4");
    const CommonSettingsSaver::Outcome outcome = saver.save(common, fields, edited);
    QCOMPARE(outcome.result, Result::Saved);
    QVERIFY(!outcome.rawText);
    QVERIFY(!outcome.restartAdvised);
    QCOMPARE(contentOf(path()), QByteArray("[Common]\nDevID=4\n; kept\n; added in the panel\n"));
}

void TestCommonSettingsSaver::panelKeepsUnsavedEdits()
{
    writeFile("[Common]\r\nDevID=3\r\n");
    CommonSettingsSaver saver(path());
    const QString shown = saver.panelText(QString())->text;
    QCOMPARE(shown, QStringLiteral("[Common]\nDevID=3\n"));
    saver.editorShows(shown);
    writeFile("[Common]\r\nDevID=5\r\n");
    // Reopened without an edit: the file as it is now.
    QCOMPARE(saver.panelText(shown)->text, QStringLiteral("[Common]\nDevID=5\n"));
    saver.editorShows(QStringLiteral("[Common]\nDevID=5\n"));
    // Reopened with an edit not saved: the edit stays.
    QVERIFY(!saver.panelText(QStringLiteral("[Common]\nDevID=6\n")));
}

QTEST_GUILESS_MAIN(TestCommonSettingsSaver)
#include "tst_commonsettingssaver.moc"
