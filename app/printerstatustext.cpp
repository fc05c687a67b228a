// One line per status name of the printer vocabulary.
#include "printerstatustext.h"

#include <QHash>

QString printerStatusText(const QString &name)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("PRINTER_STATUS_READY"), QStringLiteral("Готов")},
        {QStringLiteral("PRINTER_STATUS_OFFLINE"), QStringLiteral("Не в сети (нет связи с принтером)")},
        {QStringLiteral("PRINTER_STATUS_NOT_AVAILABLE"), QStringLiteral("Недоступен")},
        {QStringLiteral("PRINTER_STATUS_SERVER_UNKNOWN"), QStringLiteral("Сервер печати не отвечает")},
        {QStringLiteral("PRINTER_STATUS_PENDING_DELETION"), QStringLiteral("Удаляется из системы")},
        {QStringLiteral("PRINTER_STATUS_ERROR"), QStringLiteral("Ошибка принтера")},
        {QStringLiteral("PRINTER_STATUS_RAM_ERROR"), QStringLiteral("Ошибка памяти принтера")},
        {QStringLiteral("PRINTER_STATUS_OUT_OF_MEMORY"), QStringLiteral("Не хватает памяти принтера")},
        {QStringLiteral("PRINTER_STATUS_HLVOLT"), QStringLiteral("Неверное напряжение питания")},
        {QStringLiteral("PRINTER_STATUS_OVER_TEMP"), QStringLiteral("Перегрев головки")},
        {QStringLiteral("PRINTER_STATUS_PAPER_OUT"), QStringLiteral("Бумага закончилась")},
        {QStringLiteral("PRINTER_STATUS_NO_PAPER"), QStringLiteral("Нет бумаги")},
        {QStringLiteral("PRINTER_STATUS_PAPER_JAM"), QStringLiteral("Замятие бумаги")},
        {QStringLiteral("PRINTER_STATUS_DOOR_OPEN"), QStringLiteral("Открыта крышка")},
        {QStringLiteral("PRINTER_STATUS_NO_COVER"), QStringLiteral("Снята крышка")},
        {QStringLiteral("PRINTER_STATUS_CUT_ERROR"), QStringLiteral("Ошибка отрезчика")},
        {QStringLiteral("PRINTER_STATUS_NO_TONER"), QStringLiteral("Нет тонера")},
        {QStringLiteral("PRINTER_STATUS_PAPER_PROBLEM"), QStringLiteral("Неполадка с бумагой")},
        {QStringLiteral("PRINTER_STATUS_OUTPUT_BIN_FULL"), QStringLiteral("Лоток выдачи переполнен")},
        {QStringLiteral("PRINTER_STATUS_USER_INTERVENTION"), QStringLiteral("Требуется вмешательство оператора")},
        {QStringLiteral("PRINTER_STATUS_MANUAL_FEED"), QStringLiteral("Ожидает ручной подачи бумаги")},
        {QStringLiteral("PRINTER_STATUS_PAUSED"), QStringLiteral("Печать приостановлена")},
        {QStringLiteral("PRINTER_STATUS_TICKET_OUT"), QStringLiteral("Талон не забран")},
        {QStringLiteral("PRINTER_STATUS_PAGE_PUNT"), QStringLiteral("Страница не может быть напечатана")},
        {QStringLiteral("PRINTER_STATUS_LOW_PAPER"), QStringLiteral("Бумага заканчивается")},
        {QStringLiteral("PRINTER_STATUS_TONER_LOW"), QStringLiteral("Тонер заканчивается")},
        {QStringLiteral("PRINTER_STATUS_BATTERY_LOW"), QStringLiteral("Батарея разряжена")},
        {QStringLiteral("PRINTER_STATUS_CASHDRAWER_OPEN"), QStringLiteral("Открыт денежный ящик")},
        {QStringLiteral("PRINTER_STATUS_POWER_SAVE"), QStringLiteral("Режим энергосбережения")},
        {QStringLiteral("PRINTER_STATUS_WARMING_UP"), QStringLiteral("Прогревается")},
        {QStringLiteral("PRINTER_STATUS_BUSY"), QStringLiteral("Занят")},
        {QStringLiteral("PRINTER_STATUS_INITIALIZING"), QStringLiteral("Запускается")},
        {QStringLiteral("PRINTER_STATUS_IO_ACTIVE"), QStringLiteral("Обмен данными")},
        {QStringLiteral("PRINTER_STATUS_PRINTING"), QStringLiteral("Печатает")},
        {QStringLiteral("PRINTER_STATUS_PROCESSING"), QStringLiteral("Обрабатывает задание")},
        {QStringLiteral("PRINTER_STATUS_SPOOLING"), QStringLiteral("Принимает задание")},
        {QStringLiteral("PRINTER_STATUS_WAITING"), QStringLiteral("Ожидает")},
    };
    return texts.value(name, name);
}
