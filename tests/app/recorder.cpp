// A stand-in program for the browser and for the agent's own restart: appends one line with
// its process id and its arguments (each in brackets, so empty ones show) to the file named
// by RECORDER_OUT, then stays alive until it is killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *out = std::getenv("RECORDER_OUT");
    if (!out)
        return 2;
    FILE *file = std::fopen(out, "a");
    if (!file)
        return 3;
    std::fprintf(file, "%d", static_cast<int>(getpid()));
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, " [%s]", argv[i]);
    std::fprintf(file, "\n");
    std::fclose(file);
    for (;;)
        pause();
}
