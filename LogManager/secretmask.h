// Secrets as the agent shows them anywhere outside the settings file: in log lines (and so on
// the console and in the journal) and in the support bundle's copy of the file. One rule for
// all of them: a value whose key's name holds "pass" (any case) shows as "***", and an address
// with user information (user:password@host) shows "***" for the password, wherever it stands
// in a text (a browser's parameters may hold several addresses).
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

QString withoutPassword(const QString &text);
bool isSecretKey(const QString &key);
// Texts and lists of texts are masked; other values are returned as they are.
QVariant maskedValue(const QString &key, const QVariant &value);
QVariantMap maskedSettings(const QVariantMap &settings);

// A settings file's text with every password hidden; comments, spacing and line ends stay.
QString maskedSettingsText(const QString &text);
// The same on the file's bytes, whatever their encoding (UTF-8 or an 8-bit code page such as
// windows-1251): only ASCII bytes are looked at and replaced, every other byte stays as it is.
QByteArray maskedSettingsBytes(const QByteArray &bytes);
