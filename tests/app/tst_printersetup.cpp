// What stands behind the printer panel, without a window and without a printer: a save of the
// panel's values into a file written by hand, refused saves that leave the file as it was, and
// a test ticket asked for while no printer was built.
#include "inifixture.h"
#include "printersettings.h"
#include "printersetup.h"

#include <QSignalSpy>
#include <QtTest>

class TestPrinterSetup : public QObject
{
    Q_OBJECT

private slots:
    void save_data();
    void save();
    void testPrintWithoutPrinter();
};

void TestPrinterSetup::save_data()
{
    QTest::addColumn<QByteArray>("original"); // empty: no file
    QTest::addColumn<QVariantMap>("edits");   // over the panel's values for the file
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("result");      // its start
    QTest::addColumn<bool>("written");
    const QString later = QStringLiteral("Настройки принтера сохранены; они вступят в силу после перезапуска программы");
    const QByteArray notepad = "; kiosk 12\r\n[Common]\r\nDevID=3\r\n[Printer]\r\nprinterType=custom\r\nprinterName=Alpha\r\n";
    QTest::newRow("queue changed in a Notepad file")
        << notepad << QVariantMap{{"printerName", "Beta"}}
        << QByteArray("; kiosk 12\r\n[Common]\r\nDevID=3\r\n[Printer]\r\nprinterType=custom\r\nprinterName=Beta\r\n")
        << later << true;
    QTest::newRow("the profile group gets the change")
        << QByteArray("[Printer]\nSettings=Kiosk\nprinterType=custom\n[Kiosk]\nprinterName=Alpha\n")
        << QVariantMap{{"leftMargin", "2,5"}}
        << QByteArray("[Printer]\nSettings=Kiosk\nprinterType=custom\n[Kiosk]\nprinterName=Alpha\nleftMargin=2.5\n")
        << later << true;
    QTest::newRow("nothing changed") << notepad << QVariantMap() << notepad << "Изменений нет" << false;
    QTest::newRow("not a number") << notepad << QVariantMap{{"leftMargin", "два"}} << notepad
                                  << "Не сохранено: не число или меньше нуля в поле «Поле слева»" << false;
    const QByteArray margins = "[Printer]\nprinterType=custom\nmargins=3\n";
    QTest::newRow("margins overrides a side") << margins << QVariantMap{{"rightMargin", "5"}} << margins
                                              << "Не сохранено: «Поле справа» задаёт ключ margins=3" << false;
    QTest::newRow("no file") << QByteArray() << QVariantMap{{"printerName", "Beta"}} << QByteArray()
                             << "Файл конфигурации не найден: " + iniFilePath() << false;
}

void TestPrinterSetup::save()
{
    QFETCH(QByteArray, original);
    QFETCH(QVariantMap, edits);
    QFETCH(QByteArray, expected);
    QFETCH(QString, result);
    QFETCH(bool, written);
    if (original.isEmpty())
        IniFixture::removeIni();
    else
        IniFixture::writeIni(original);
    PrinterSetup setup(iniFilePath(), nullptr);
    QVariantMap panel = setup.inForce().panelValues();
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        panel.insert(it.key(), it.value());
    QSignalSpy results(&setup, &PrinterSetup::resultChanged);
    QSignalSpy saved(&setup, &PrinterSetup::saved);
    QSignalSpy restart(&setup, &PrinterSetup::restartAdvised);
    setup.save(panel);
    QCOMPARE(IniFixture::readIni(), expected);
    QCOMPARE(results.count(), 1);
    const QString said = results.first().first().toString();
    QVERIFY2(said.startsWith(result), qPrintable(said));
    QCOMPARE(saved.count(), written ? 1 : 0);
    // Without a running printer every save waits for the restart.
    QCOMPARE(restart.count(), written ? 1 : 0);
    if (written) {
        // Read again, the file holds what the panel showed: a second save has nothing to do.
        QCOMPARE(setup.inForce().changes(panel), QVariantMap());
        setup.save(panel);
        QCOMPARE(results.last().first().toString(), QString("Изменений нет"));
        QCOMPARE(IniFixture::readIni(), expected);
    }
}

void TestPrinterSetup::testPrintWithoutPrinter()
{
    IniFixture::removeIni();
    PrinterSetup setup(iniFilePath(), nullptr);
    QSignalSpy results(&setup, &PrinterSetup::resultChanged);
    setup.testPrint(setup.inForce().panelValues(), QStringLiteral("7"));
    QCOMPARE(results.count(), 1);
    QCOMPARE(results.first().first().toString(),
             QStringLiteral("Пробный талон не напечатан: принтер не создан (нет файла настроек %1). "
                            "Сохраните настройки принтера и перезапустите программу.")
                 .arg(iniFilePath()));
}

QTEST_MAIN(TestPrinterSetup)
#include "tst_printersetup.moc"
