// On Linux the arguments arrive already split, as the system's 8-bit (UTF-8) text.
#include "commandline.h"

std::optional<QStringList> processArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
