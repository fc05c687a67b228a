/* Types shared by the public headers of KvrStatusBack and KvrDC. */
#ifndef KVRTYPES_H
#define KVRTYPES_H

#include <stdint.h>

/* Printer names in UTF-16 on every platform: wchar_t is 16 bits only on Windows. */
#if defined(_WIN32)
typedef wchar_t KvrWChar;
#elif defined(__cplusplus)
typedef char16_t KvrWChar;
#else
#include <uchar.h>
typedef char16_t KvrWChar;
#endif

#endif
