// The names of the INI file's groups and keys, each written once: a misspelt key would read as
// absent and silently give its default.
#pragma once

#include <QLatin1String>

namespace SettingKey {

// Groups.
inline constexpr QLatin1String Common{"Common"};
inline constexpr QLatin1String Log{"Log"};
inline constexpr QLatin1String Printer{"Printer"};

// "Common": the settings map.
inline constexpr QLatin1String DevID{"DevID"};
inline constexpr QLatin1String browser{"browser"};
inline constexpr QLatin1String browserparam{"browserparam"};
inline constexpr QLatin1String browserstart{"browserstart"};
inline constexpr QLatin1String ping{"ping"};
inline constexpr QLatin1String serverPort{"serverPort"};
inline constexpr QLatin1String serverUrl{"serverUrl"};
inline constexpr QLatin1String useSSL{"useSSL"};

// "Log".
inline constexpr QLatin1String defaultClearLogDays{"defaultClearLogDays"};
inline constexpr QLatin1String logDebug{"logDebug"};
inline constexpr QLatin1String logPing{"logPing"};
inline constexpr QLatin1String logPath{"logPath"};
inline constexpr QLatin1String clearLogDays{"clearLogDays"};

// "Printer" and its profile group.
inline constexpr QLatin1String printerType{"printerType"};
inline constexpr QLatin1String Settings{"Settings"}; // in "Printer": the profile group's name
inline constexpr QLatin1String printerName{"printerName"};
inline constexpr QLatin1String updateInterval{"updateInterval"};
inline constexpr QLatin1String pageSize{"pageSize"};
inline constexpr QLatin1String orientation{"orientation"};
inline constexpr QLatin1String customWidth{"customWidth"};
inline constexpr QLatin1String customHeight{"customHeight"};
inline constexpr QLatin1String leftMargin{"leftMargin"};
inline constexpr QLatin1String topMargin{"topMargin"};
inline constexpr QLatin1String rightMargin{"rightMargin"};
inline constexpr QLatin1String bottomMargin{"bottomMargin"};
inline constexpr QLatin1String margins{"margins"};
inline constexpr QLatin1String outputFile{"outputFile"};
inline constexpr QLatin1String portName{"portName"};
inline constexpr QLatin1String UseBuffer{"UseBuffer"};

} // namespace SettingKey
