/*
 * Matches arguments against one table of options and collects the result in a CommandLine. Options
 * with a setting key fill the settings map, which later overrides the INI file; the others set a
 * flag or the bundle path. Nothing is carried out or rejected here: unknown arguments are skipped
 * without a message.
 */
#include "commandline.h"

#include "settingkeys.h"

namespace {

enum class Kind { Value, Switch, Gui, ShowWindow, Help, Version, Status, SupportBundle };

// The key is null for kinds that do not touch a setting, and switchValue counts only for
// Kind::Switch: "-noping" stores false under ping, "-ssl" stores true under useSSL.
struct Option
{
    const char *text;
    Kind kind;
    const char *key;
    bool switchValue;
};

// Texts must be lower case, since the argument is lowered before the comparison. Aliases are
// separate rows with the same key.
const Option options[] = {
    {"-url", Kind::Value, SettingKey::serverUrl.data(), false},
    {"-port", Kind::Value, SettingKey::serverPort.data(), false},
    {"-p", Kind::Value, SettingKey::serverPort.data(), false},
    {"-devid", Kind::Value, SettingKey::DevID.data(), false},
    {"-gui", Kind::Gui, nullptr, false},
    {"-ssl", Kind::Switch, SettingKey::useSSL.data(), true},
    {"-browserstart", Kind::Switch, SettingKey::browserstart.data(), true},
    {"-bs", Kind::Switch, SettingKey::browserstart.data(), true},
    {"-browser", Kind::Value, SettingKey::browser.data(), false},
    {"-b", Kind::Value, SettingKey::browser.data(), false},
    {"-browserparam", Kind::Value, SettingKey::browserparam.data(), false},
    {"-bp", Kind::Value, SettingKey::browserparam.data(), false},
    {"-help", Kind::Help, nullptr, false},
    {"-h", Kind::Help, nullptr, false},
    {"-noping", Kind::Switch, SettingKey::ping.data(), false},
    // The spellings a user tries first in a terminal.
    {"--help", Kind::Help, nullptr, false},
    {"--version", Kind::Version, nullptr, false},
    // The window's restart keeps a window shown on request so.
    {"-showwindow", Kind::ShowWindow, nullptr, false},
    // Questions a monitoring tool or an administrator asks from a console.
    {"--status", Kind::Status, nullptr, false},
    {"-status", Kind::Status, nullptr, false},
    {"--support-bundle", Kind::SupportBundle, nullptr, false},
    {"-support-bundle", Kind::SupportBundle, nullptr, false},
};

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    for (int i = 0; i < arguments.size(); ++i) {
        // Only the copy used for matching is lowered; values are taken from the original list and
        // keep their case.
        const QString argument = arguments.at(i).toLower();
        for (const Option &option : options) {
            if (argument != QLatin1String(option.text))
                continue;
            switch (option.kind) {
            case Kind::Value:
                // The index does not move past the value: "-url -ssl" stores "-ssl" as serverUrl
                // and then also turns useSSL on. A value option at the very end stores empty text.
                result.settings.insert(QLatin1String(option.key),
                                       i + 1 < arguments.size() ? arguments.at(i + 1) : QString(""));
                break;
            case Kind::Switch:
                result.settings.insert(QLatin1String(option.key), option.switchValue);
                break;
            case Kind::Gui:
                result.showWindow = true;
                break;
            case Kind::ShowWindow:
                result.showWindowHidingOnClose = true;
                break;
            case Kind::Help:
                result.helpOnly = true;
                break;
            case Kind::Version:
                result.versionOnly = true;
                break;
            case Kind::Status:
                result.statusOnly = true;
                break;
            case Kind::SupportBundle:
                result.supportBundlePath = i + 1 < arguments.size() ? arguments.at(i + 1) : QString("");
                break;
            }
        }
    }
    return result;
}
