// The forms in which the toolkit's own INI writer stores a value (a quoted or escaped text, or
// "@Variant(...)" and its kin), so that files the agent saved with it still read back the same.
#pragma once

#include <QString>
#include <QVariant>

namespace QtIniValue {

// The text the toolkit's INI writer puts after "key=" for this string value.
QString escaped(const QString &value);

// Whether raw (the trimmed text after "=") is exactly what the toolkit's writer would have
// written for some value; if so, *value is that value. A value that cannot be decoded sets
// *undecodable instead.
bool decode(const QString &raw, QVariant *value, bool *undecodable);

} // namespace QtIniValue
