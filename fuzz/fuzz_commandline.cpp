// Command-line parser on arbitrary argument lists (arguments separated by NUL bytes).
#include "commandline.h"
#include "fuzzsupport.h"

#include <cstddef>
#include <cstdint>

// Runs the parser once on the decoded list, then works out the three flags separately from the
// same list and compares, so a parser that misses or invents a flag is reported.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Splitting keeps empty parts: "a", NUL, NUL, "b" gives three arguments with an empty middle
    // one, and empty input still gives one empty argument.
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), int(size)).split('\0');
    QStringList arguments;
    for (const QByteArray &part : parts)
        arguments << QString::fromLocal8Bit(part);

    const CommandLine line = parseCommandLine(arguments);

    bool gui = false;
    bool help = false;
    bool version = false;
    // A flag counts in any letter case and at any position, even straight after an option that
    // takes a value.
    for (const QString &a : arguments) {
        const QString lower = a.toLower();
        gui = gui || lower == QLatin1String("-gui");
        help = help || lower == QLatin1String("-help") || lower == QLatin1String("-h") || lower == QLatin1String("--help");
        version = version || lower == QLatin1String("--version");
    }
    if (line.showWindow != gui)
        FuzzSupport::fail("-gui seen wrongly");
    if (line.helpOnly != help)
        FuzzSupport::fail("-help seen wrongly");
    if (line.versionOnly != version)
        FuzzSupport::fail("--version seen wrongly");

    // Matched with case, so a setting key added to the parser must be added here in the same
    // spelling.
    static const QStringList keys{QStringLiteral("serverUrl"), QStringLiteral("serverPort"), QStringLiteral("DevID"),
                                  QStringLiteral("useSSL"), QStringLiteral("browserstart"), QStringLiteral("browser"),
                                  QStringLiteral("browserparam"), QStringLiteral("ping")};
    for (auto it = line.settings.cbegin(); it != line.settings.cend(); ++it) {
        if (!keys.contains(it.key()))
            FuzzSupport::fail("setting outside the option table");
        // A value comes from the arguments or is the empty value of a last option.
        if (it.value().type() == QVariant::String && !it.value().toString().isEmpty()
            && !arguments.contains(it.value().toString()))
            FuzzSupport::fail("value not taken from the arguments");
    }
    return 0;
}
