// Printer names in the system's 8-bit encoding (the ANSI code page on Windows, UTF-8 elsewhere).
#ifndef KVR_ANSINAME_H
#define KVR_ANSINAME_H

#include "kvrtypes.h"

#include <cstddef>
#include <string>

namespace kvr {

// Cuts an 8-bit name to at most maxBytes bytes without splitting a character.
std::string cutAnsi(const std::string &name, std::size_t maxBytes);

// Converts a NUL-terminated UTF-16 name, cut at a character boundary to at most maxBytes bytes.
// False when the name cannot be converted (for example a lone surrogate).
bool utf16ToAnsi(const KvrWChar *name, std::size_t maxBytes, std::string &out);

} // namespace kvr

#endif
