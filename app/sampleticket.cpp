// The test ticket's HTML.
#include "sampleticket.h"

#include "printerkinds.h"

double sampleTicketWidthMm(const QString &printerType, const QString &customWidth)
{
    const PrinterType kind = PrinterKinds::fromName(printerType);
    if (kind == Vexo58)
        return 58;
    if (kind == Vexo80)
        return 80;
    bool ok = false;
    const double width = customWidth.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && width > 0 ? width : 80;
}

QString sampleTicketHtml(const QString &deviceId, double paperWidthMm, const QDateTime &now)
{
    // A 58 mm roll has about 48 mm to print on, an 80 mm one 72 mm: the sizes keep the longest
    // line on one row on both.
    const bool narrow = paperWidthMm < 70;
    const int textPt = narrow ? 9 : 11;
    const int numberPt = narrow ? 28 : 36;
    return QStringLiteral("<html><body style=\"font-size:%1pt\">"
                          "<p align=\"center\"><b>ПРОБНЫЙ ТАЛОН</b></p>"
                          "<p align=\"center\" style=\"font-size:%2pt\"><b>А001</b></p>"
                          "<p align=\"center\">Проверка печати: Ёё Йй Щщ Ъъ Юю</p>"
                          "<p align=\"center\">%3</p>"
                          "<p align=\"center\">Устройство: %4</p>"
                          "<p align=\"center\">Бумага: %5 мм</p>"
                          "</body></html>")
        .arg(textPt)
        .arg(numberPt)
        .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), deviceId.toHtmlEscaped(),
             QString::number(paperWidthMm));
}
