// Whether the window's save can write the settings file where it lies, found out before the
// operator types anything, and what to do about it.
#pragma once

#include <QString>

// Empty when a save can succeed; otherwise a sentence for the operator saying what stands in
// the way (no folder, a folder or a file without write permission, no file yet) and how to fix
// it. Probes the folder with a temporary file (a save writes one beside the file and renames
// it) and opens the file for appending without writing, so nothing changes.
QString settingsFileProblem(const QString &iniPath);
