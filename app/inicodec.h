// The text encoding and line end of the agent's INI file, per platform
// (config_codec_unix.cpp, config_codec_win.cpp).
#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// The system's local 8-bit encoding used for the INI file everywhere it is read or
// written (windows-1251 on a Russian Windows, UTF-8 on Linux); a file that starts with a
// UTF-8 byte-order mark is UTF-8 everywhere.
QTextCodec *iniTextCodec();
// That encoding's name for the log ("UTF-8", "windows-1251").
QString iniTextCodecName();
// The line end of lines added to a file that has none yet ("\r\n" on Windows).
QByteArray iniLineEnd();
