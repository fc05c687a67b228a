// The agent's command line: a few options that override the INI file per key.
#pragma once

#include <QMap>
#include <QStringList>
#include <QVariant>

#include <optional>

struct CommandLine
{
    QMap<QString, QVariant> settings; // setting key -> text (value options) or bool (switches)
    bool showWindow = false;          // "-gui"
    // "-showwindow", which the window's restart adds: shown as a second start's "-gui" shows the
    // window of a hidden agent, so closing it hides it and the agent goes on.
    bool showWindowHidingOnClose = false;
    bool helpOnly = false;            // "-help", "-h", "--help"
    bool versionOnly = false;         // "--version"
    // "--status" / "-status": asks the running agent for its status document and exits.
    bool statusOnly = false;
    // "--support-bundle FILE" / "-support-bundle FILE": writes the support zip to FILE and exits;
    // set with empty text when the option is the last argument.
    std::optional<QString> supportBundlePath;
};

// Every argument, the program path included, is compared with every option; an argument
// that served as a value is examined as an option too, and a later occurrence wins.
CommandLine parseCommandLine(const QStringList &arguments);

// The process's arguments as the platform splits them (on Windows from the wide command
// line, through the system's 8-bit code page); nothing when the platform cannot split it.
std::optional<QStringList> processArguments(int argc, char **argv);
