// The names of the INI file's groups and keys, each written once: a misspelt key would read as
// absent and silently give its default.
#pragma once

#include <QLatin1String>

#include <cstddef>

namespace SettingKey {

// The length from the array, not strlen: constant for every compiler (clang does not take
// strlen in a constant expression).
template<std::size_t N>
constexpr QLatin1String key(const char (&text)[N])
{
    return QLatin1String(text, int(N - 1));
}

// Groups.
inline constexpr QLatin1String Common = key("Common");
inline constexpr QLatin1String Log = key("Log");
inline constexpr QLatin1String Printer = key("Printer");

// "Common": the settings map.
inline constexpr QLatin1String DevID = key("DevID");
inline constexpr QLatin1String browser = key("browser");
inline constexpr QLatin1String browserparam = key("browserparam");
inline constexpr QLatin1String browserstart = key("browserstart");
inline constexpr QLatin1String ping = key("ping");
inline constexpr QLatin1String serverPort = key("serverPort");
inline constexpr QLatin1String serverUrl = key("serverUrl");
inline constexpr QLatin1String useSSL = key("useSSL");

// "Log".
inline constexpr QLatin1String defaultClearLogDays = key("defaultClearLogDays");
inline constexpr QLatin1String logDebug = key("logDebug");
inline constexpr QLatin1String logPing = key("logPing");
inline constexpr QLatin1String logPath = key("logPath");
inline constexpr QLatin1String clearLogDays = key("clearLogDays");

// "Printer" and its profile group.
inline constexpr QLatin1String printerType = key("printerType");
inline constexpr QLatin1String Settings = key("Settings"); // in "Printer": the profile group's name
inline constexpr QLatin1String printerName = key("printerName");
inline constexpr QLatin1String updateInterval = key("updateInterval");
inline constexpr QLatin1String pageSize = key("pageSize");
inline constexpr QLatin1String orientation = key("orientation");
inline constexpr QLatin1String customWidth = key("customWidth");
inline constexpr QLatin1String customHeight = key("customHeight");
inline constexpr QLatin1String leftMargin = key("leftMargin");
inline constexpr QLatin1String topMargin = key("topMargin");
inline constexpr QLatin1String rightMargin = key("rightMargin");
inline constexpr QLatin1String bottomMargin = key("bottomMargin");
inline constexpr QLatin1String margins = key("margins");
inline constexpr QLatin1String outputFile = key("outputFile");
inline constexpr QLatin1String portName = key("portName");
inline constexpr QLatin1String UseBuffer = key("UseBuffer");

} // namespace SettingKey
