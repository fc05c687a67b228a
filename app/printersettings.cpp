// The printer panel's keys per kind, the diff against the settings in force, and what a running
// printer can take without a restart.
#include "printersettings.h"

#include "printerkinds.h"
#include "settingkeys.h"

#include <QMap>

namespace {

// What the serial printer assumes for keys the file leaves out.
const QString defaultPort = QStringLiteral("com4");

bool isNumberKey(const QString &key)
{
    return key == SettingKey::customWidth || key == SettingKey::leftMargin || key == SettingKey::rightMargin
        || key == SettingKey::topMargin || key == SettingKey::bottomMargin;
}

// A number as an operator types it, with a decimal point or comma; false when it is none.
bool parseNumber(const QVariant &value, double *number)
{
    bool ok = false;
    *number = value.toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok;
}

bool asBool(const QVariant &value, bool absent)
{
    if (!value.isValid())
        return absent;
    const QString text = value.toString().trimmed().toLower();
    return !(text == QLatin1String("false") || text == QLatin1String("0") || text.isEmpty());
}

} // namespace

QString PrinterSettings::targetGroup(const QVariantMap &printerGroup)
{
    const QString profile = printerGroup.value(SettingKey::Settings).toString().trimmed();
    return profile.isEmpty() ? SettingKey::Printer : profile;
}

QString PrinterSettings::kindName(PrinterType kind)
{
    // The last name is the most telling one ("vexo58" rather than "vexo").
    return PrinterKinds::of(kind).names.last();
}

QStringList PrinterSettings::keysFor(PrinterType kind)
{
    if (!PrinterKinds::of(kind).serial)
        return {SettingKey::printerName, SettingKey::customWidth, SettingKey::leftMargin, SettingKey::rightMargin};
    // A 58 mm head is written row by row or in one go; an 80 mm image gets white rows (in dots)
    // above and below.
    if (kind == Vexo58)
        return {SettingKey::portName, SettingKey::UseBuffer};
    return {SettingKey::portName, SettingKey::topMargin, SettingKey::bottomMargin};
}

PrinterSettings::PrinterSettings(const QVariantMap &inForce)
    : m_inForce(inForce),
      m_kind(PrinterKinds::fromName(inForce.value(SettingKey::printerType).toString()))
{
}

QVariantMap PrinterSettings::panelValues() const
{
    const bool customPaper = m_inForce.value(SettingKey::pageSize).toString().trimmed().toLower() == QLatin1String("custom");
    QVariantMap panel;
    panel.insert(SettingKey::printerType, kindName(m_kind));
    panel.insert(SettingKey::printerName, m_inForce.value(SettingKey::printerName).toString().trimmed());
    panel.insert(SettingKey::portName, m_inForce.value(SettingKey::portName, defaultPort).toString().trimmed());
    panel.insert(SettingKey::UseBuffer, asBool(m_inForce.value(SettingKey::UseBuffer), true));
    // The width counts only with the custom paper size; without it the printer's paper is used.
    panel.insert(SettingKey::customWidth, customPaper ? m_inForce.value(SettingKey::customWidth).toString().trimmed() : QString());
    // Top and bottom are millimetres for a spooler printer and dots for a serial one: the panel
    // shows them only for the kind whose unit they are in.
    const bool serial = PrinterKinds::of(m_kind).serial;
    for (const QLatin1String key : {SettingKey::leftMargin, SettingKey::rightMargin})
        panel.insert(key, serial ? QString() : sideMargin(key));
    for (const QLatin1String key : {SettingKey::topMargin, SettingKey::bottomMargin})
        panel.insert(key, serial ? m_inForce.value(key).toString().trimmed() : QString());
    return panel;
}

QString PrinterSettings::sideMargin(const QString &key) const
{
    // "margins" is applied after the single sides, so where it is set it is what prints.
    const QString all = m_inForce.value(SettingKey::margins).toString().trimmed();
    return all.isEmpty() ? m_inForce.value(key).toString().trimmed() : all;
}

QString PrinterSettings::fieldTitle(const QString &key)
{
    static const QMap<QString, QString> titles{{SettingKey::customWidth, QStringLiteral("«Ширина бумаги»")},
                                               {SettingKey::leftMargin, QStringLiteral("«Поле слева»")},
                                               {SettingKey::rightMargin, QStringLiteral("«Поле справа»")},
                                               {SettingKey::topMargin, QStringLiteral("«Пустые строки сверху»")},
                                               {SettingKey::bottomMargin, QStringLiteral("«Пустые строки снизу»")}};
    return titles.value(key, key);
}

QString PrinterSettings::conflicts(const QVariantMap &panel) const
{
    const QString all = m_inForce.value(SettingKey::margins).toString().trimmed();
    if (all.isEmpty() || PrinterKinds::of(PrinterKinds::fromName(panel.value(SettingKey::printerType).toString())).serial)
        return QString();
    QStringList changed;
    for (const QLatin1String key : {SettingKey::leftMargin, SettingKey::rightMargin}) {
        double wanted = 0;
        double current = 0;
        const QString text = panel.value(key).toString().trimmed();
        if (!text.isEmpty() && parseNumber(text, &wanted) && !(parseNumber(all, &current) && current == wanted))
            changed << fieldTitle(key);
    }
    if (changed.isEmpty())
        return QString();
    return QStringLiteral("Не сохранено: %1 задаёт ключ margins=%2 файла настроек (поля со всех четырёх сторон), "
                          "он действует поверх полей по отдельности. Измените или удалите его в файле конфигурации.")
        .arg(changed.join(QStringLiteral(" и ")), all);
}

QString PrinterSettings::invalidValues(const QVariantMap &panel)
{
    const PrinterType kind = PrinterKinds::fromName(panel.value(SettingKey::printerType).toString());
    QStringList wrong;
    for (const QString &key : keysFor(kind)) {
        if (!isNumberKey(key) || panel.value(key).toString().trimmed().isEmpty())
            continue;
        double number = 0;
        if (!parseNumber(panel.value(key), &number) || number < 0 || (key == SettingKey::customWidth && number == 0))
            wrong.append(fieldTitle(key));
    }
    if (wrong.isEmpty())
        return QString();
    return QStringLiteral("Не сохранено: не число или меньше нуля в %1 %2")
        .arg(wrong.size() == 1 ? QStringLiteral("поле") : QStringLiteral("полях"), wrong.join(QStringLiteral(", ")));
}

QVariantMap PrinterSettings::changes(const QVariantMap &panel) const
{
    QVariantMap out;
    const PrinterType kind = PrinterKinds::fromName(panel.value(SettingKey::printerType).toString());
    if (kind != m_kind)
        out.insert(SettingKey::printerType, kindName(kind));
    const QVariantMap shown = panelValues();
    for (const QString &key : keysFor(kind)) {
        const QVariant value = panel.value(key);
        if (key == SettingKey::UseBuffer) {
            if (asBool(value, true) != asBool(m_inForce.value(SettingKey::UseBuffer), true))
                out.insert(key, asBool(value, true) ? QStringLiteral("true") : QStringLiteral("false"));
            continue;
        }
        const QString text = value.toString().trimmed();
        if (!isNumberKey(key)) {
            if (text != shown.value(key).toString())
                out.insert(key, text);
            continue;
        }
        double number = 0;
        if (text.isEmpty() || !parseNumber(text, &number))
            continue;
        double current = 0;
        const QString inForce = key == SettingKey::customWidth || key == SettingKey::leftMargin || key == SettingKey::rightMargin ? shown.value(key).toString()
                                                                                     : m_inForce.value(key).toString();
        if (parseNumber(inForce, &current) && current == number)
            continue;
        out.insert(key, QString::number(number));
        if (key == SettingKey::customWidth && m_inForce.value(SettingKey::pageSize).toString().trimmed().toLower() != QLatin1String("custom"))
            out.insert(SettingKey::pageSize, QStringLiteral("Custom"));
    }
    return out;
}

bool PrinterSettings::needsRestart(PrinterType running, const QVariantMap &changes)
{
    if (changes.contains(SettingKey::printerType) && PrinterKinds::fromName(changes.value(SettingKey::printerType).toString()) != running)
        return true;
    // An empty queue name means the system's default printer, which the running printer only
    // looks up when it is built.
    if (changes.contains(SettingKey::printerName) && changes.value(SettingKey::printerName).toString().trimmed().isEmpty())
        return true;
    if (PrinterKinds::of(running).serial)
        return changes.contains(SettingKey::portName) || changes.contains(SettingKey::UseBuffer);
    return false;
}
