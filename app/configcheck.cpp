// The configuration's checks against what the agent knows: the printer kinds table, the paper
// size names and the system's print queues.
#include "configcheck.h"

#include "config.h"
#include "configwarnings.h"
#include "inifile.h"
#include "printerbase.h"
#include "printerkinds.h"
#include "settingkeys.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const int maxPort = 65535;

// A problem as the log says it, and as the window shows it in Russian.
struct Problem
{
    QString text;
    QString shown;
};
using Problems = QVector<Problem>;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Port 0 is no problem: it asks for an address without a port. where and shownWhere name the
// value for the log and for the window.
void portProblem(const QString &where, const QString &shownWhere, const QString &value, Problems *problems)
{
    const QString text = value.trimmed();
    bool ok = false;
    const qlonglong port = text.toLongLong(&ok);
    if (!ok)
        *problems << Problem{QStringLiteral("%1 is %2, not a number: the server address is used without a port "
                                            "(80 for ws://, 443 for wss://); give a port from 1 to %3")
                                 .arg(where, text.isEmpty() ? QStringLiteral("(empty)") : quoted(text))
                                 .arg(maxPort),
                             QStringLiteral("%1 — %2, это не число: адрес сервера используется без порта "
                                            "(80 для ws://, 443 для wss://); укажите порт от 1 до %3")
                                 .arg(shownWhere, text.isEmpty() ? QStringLiteral("(пусто)") : quoted(text))
                                 .arg(maxPort)};
    else if (port < 0 || port > maxPort)
        *problems << Problem{QStringLiteral("%1 is %2, out of range: a port is a number from 1 to %3, so the server "
                                            "cannot be reached")
                                 .arg(where, text)
                                 .arg(maxPort),
                             QStringLiteral("%1 — %2, вне допустимого: порт — число от 1 до %3, сервер недоступен")
                                 .arg(shownWhere, text)
                                 .arg(maxPort)};
}

int editDistance(const QString &a, const QString &b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    QVector<int> row(y.size() + 1);
    for (int j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x.at(i - 1) == y.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

QString nearest(const QString &name, const QStringList &known)
{
    QString best;
    int bestDistance = 0;
    for (const QString &candidate : known) {
        const int distance = editDistance(name, candidate);
        if (best.isEmpty() || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

QStringList kindNames()
{
    QStringList names;
    for (const PrinterKind &kind : PrinterKinds::table())
        names << kind.names;
    return names;
}

QStringList paperNames()
{
    QStringList names;
    for (int id = 0;; ++id) {
        const QString name = PaperSizeNames::reportedName(id);
        if (name.isEmpty())
            return names;
        names << name;
    }
}

bool containsAnyCase(const QStringList &list, const QString &text)
{
    return list.contains(text, Qt::CaseInsensitive);
}

// A value of the profile group, else of "Printer"; keys compared without regard to case.
QString printerValue(const IniFile &ini, const QString &profile, const QString &key)
{
    if (!profile.isEmpty()) {
        const QVariant value = ini.value(profile, key);
        if (value.isValid())
            return value.toString().trimmed();
    }
    return ini.value(SettingKey::Printer, key).toString().trimmed();
}

void checkGroups(const IniFile &ini, const QString &profile, Problems *problems)
{
    QStringList known{SettingKey::Common, SettingKey::Log, SettingKey::Printer};
    if (!profile.isEmpty())
        known << profile;
    const QStringList printerKeys = iniGroupKeys(SettingKey::Printer);
    QStringList unknown;
    for (const QString &group : ini.groupNames()) {
        // "[Printer/sub]" holds keys of "Printer".
        const QString top = group.section(QLatin1Char('/'), 0, 0);
        if (!containsAnyCase(known, top) && !containsAnyCase(unknown, top))
            unknown << top;
    }
    int listed = 0;
    for (const QString &group : qAsConst(unknown)) {
        if (listed == ConfigWarnings::MaxPerKind) {
            *problems << Problem{QStringLiteral("%1 more groups the agent does not read are not listed")
                                     .arg(unknown.size() - listed),
                                 QStringLiteral("Ещё групп, которые программа не читает, не перечисленных здесь: %1")
                                     .arg(unknown.size() - listed)};
            return;
        }
        ++listed;
        const QStringList keys = ini.group(group).keys();
        const bool holdsPrinterKeys = std::any_of(keys.cbegin(), keys.cend(), [&](const QString &key) {
            return containsAnyCase(printerKeys, key);
        });
        if (holdsPrinterKeys && profile.compare(group, Qt::CaseInsensitive) != 0) {
            *problems << Problem{QStringLiteral("group [%1] holds printer settings, but they are not used: Settings in "
                                                "[Printer] %2; set Settings=%1 to use them")
                                     .arg(group, profile.isEmpty() ? QStringLiteral("names no profile")
                                                                   : QStringLiteral("names [%1]").arg(profile)),
                                 QStringLiteral("В группе [%1] есть настройки принтера, но они не используются: "
                                                "Settings в [Printer] %2; чтобы использовать их, задайте Settings=%1")
                                     .arg(group, profile.isEmpty() ? QStringLiteral("не задан")
                                                                   : QStringLiteral("указывает на [%1]").arg(profile))};
        } else {
            const QString groups = QLatin1Char('[') + known.join(QStringLiteral("], [")) + QLatin1Char(']');
            *problems << Problem{QStringLiteral("group [%1] is not read by the agent: the nearest known group is [%2] "
                                                "(the agent reads %3)")
                                     .arg(group, nearest(group, known), groups),
                                 QStringLiteral("Группа [%1] программой не читается: ближайшая известная — [%2] "
                                                "(программа читает %3)")
                                     .arg(group, nearest(group, known), groups)};
        }
    }
}

bool printsToSerialPort(const IniFile &ini, const QString &profile)
{
    return PrinterKinds::of(PrinterKinds::fromName(printerValue(ini, profile, SettingKey::printerType))).serial;
}

void checkPrinter(const IniFile &ini, const QString &profile, Problems *problems)
{
    QStringList groups{SettingKey::Printer};
    if (!profile.isEmpty() && ini.hasGroup(profile))
        groups << profile;

    const QStringList kinds = kindNames();
    for (const QString &group : qAsConst(groups)) {
        const QString type = ini.value(group, SettingKey::printerType).toString().trimmed();
        if (!type.isEmpty() && !containsAnyCase(kinds, type))
            *problems << Problem{QStringLiteral("printerType %1 in [%2] is not a printer kind the agent knows; the "
                                                "typical spooler printer is used. The kinds are: %3")
                                     .arg(quoted(type), group, kinds.join(QStringLiteral(", "))),
                                 QStringLiteral("printerType %1 в [%2] — неизвестный тип принтера; используется "
                                                "обычный принтер (typical). Известные типы: %3")
                                     .arg(quoted(type), group, kinds.join(QStringLiteral(", ")))};
    }
    if (printsToSerialPort(ini, profile))
        return; // the serial printers know neither queues nor paper sizes

    const QStringList papers = paperNames();
    for (const QString &group : qAsConst(groups)) {
        const QString paper = ini.value(group, SettingKey::pageSize).toString().trimmed();
        if (!paper.isEmpty() && !containsAnyCase(papers, paper))
            *problems << Problem{QStringLiteral("pageSize %1 in [%2] is not a paper size the agent knows; %3 is used. "
                                                "The sizes are: %4")
                                     .arg(quoted(paper), group, papers.first(), papers.join(QStringLiteral(", "))),
                                 QStringLiteral("pageSize %1 в [%2] — неизвестный размер бумаги; используется %3. "
                                                "Известные размеры: %4")
                                     .arg(quoted(paper), group, papers.first(), papers.join(QStringLiteral(", ")))};
    }
}

void checkDefaultQueue(const IniFile &ini, const QString &profile, const PrintQueues &queues, Problems *problems)
{
    if (printsToSerialPort(ini, profile))
        return;
    const bool toFile = !printerValue(ini, profile, SettingKey::outputFile).isEmpty();
    if (toFile || !printerValue(ini, profile, SettingKey::printerName).isEmpty() || !queues.defaultName.isEmpty())
        return;
    const QString how = QStringLiteral("(on Linux: lpadmin -d QUEUE; on Windows: Settings, Printers & scanners, "
                                       "\"Set as default\")");
    const QString shownHow = QStringLiteral("(в Linux: lpadmin -d ОЧЕРЕДЬ; в Windows: Параметры, Принтеры и сканеры, "
                                            "«Использовать по умолчанию»)");
    if (queues.names.isEmpty())
        *problems << Problem{QStringLiteral("printerName in [Printer] is empty or not set, which means the system's default printer, "
                                            "but this system has no print queue at all: no ticket can be printed. Install "
                                            "the printer's queue, then set printerName to its name or make it the default "
                                            "%1")
                                 .arg(how),
                             QStringLiteral("printerName в [Printer] пуст или не задан, то есть печать идёт на принтер по "
                                            "умолчанию, но в системе нет ни одной очереди печати: талоны не напечатать. "
                                            "Установите очередь принтера, затем укажите её в printerName или сделайте её "
                                            "очередью по умолчанию %1")
                                 .arg(shownHow)};
    else
        *problems << Problem{QStringLiteral("printerName in [Printer] is empty or not set, which means the system's default printer, "
                                            "but this system has no default printer: no ticket can be printed. Set "
                                            "printerName to one of the queues (%1) or make one of them the default %2")
                                 .arg(queues.names.join(QStringLiteral(", ")), how),
                             QStringLiteral("printerName в [Printer] пуст или не задан, то есть печать идёт на принтер по "
                                            "умолчанию, но в системе нет принтера по умолчанию: талоны не напечатать. "
                                            "Укажите в printerName одну из очередей (%1) или сделайте одну из них "
                                            "очередью по умолчанию %2")
                                 .arg(queues.names.join(QStringLiteral(", ")), shownHow)};
}

// The problems of the file and the command line; those that need the queues only when
// queues are given, and only those when general is false.
Problems problemsOf(const QString &iniFile, const QVariantMap &commandLine, const PrintQueues *queues, bool general)
{
    Problems problems;
    if (general && commandLine.contains(SettingKey::serverPort))
        portProblem(QStringLiteral("-port on the command line"), QStringLiteral("-port в командной строке"),
                    commandLine.value(SettingKey::serverPort).toString(), &problems);

    IniFile ini;
    if (!QFileInfo::exists(iniFile) || !ini.load(iniFile))
        return problems;

    const QString profile = ini.value(SettingKey::Printer, SettingKey::Settings).toString().trimmed();
    if (general) {
        const QVariant port = ini.value(SettingKey::Common, SettingKey::serverPort);
        if (port.isValid())
            portProblem(QStringLiteral("serverPort in [Common]"), QStringLiteral("serverPort в [Common]"),
                        port.toString(), &problems);
        checkGroups(ini, profile, &problems);
        checkPrinter(ini, profile, &problems);
    }
    if (queues)
        checkDefaultQueue(ini, profile, *queues, &problems);
    return problems;
}

QStringList texts(const Problems &problems)
{
    QStringList out;
    for (const Problem &problem : problems)
        out << problem.text;
    return out;
}

QStringList warnEach(const Problems &problems)
{
    for (const Problem &problem : problems)
        ConfigWarnings::instance()->warn(problem.text, problem.shown);
    return texts(problems);
}

} // namespace

QStringList configurationProblems(const QString &iniFile, const QVariantMap &commandLine, const PrintQueues &queues)
{
    return texts(problemsOf(iniFile, commandLine, &queues, true));
}

QStringList checkConfiguration(const QString &iniFile, const QVariantMap &commandLine)
{
    return warnEach(problemsOf(iniFile, commandLine, nullptr, true));
}

QStringList checkQueueConfiguration(const QString &iniFile, const PrintQueues &queues)
{
    return warnEach(problemsOf(iniFile, QVariantMap(), &queues, false));
}
