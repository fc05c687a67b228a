// Stands in for the kiosk browser on Windows: appends one line with its process id and its
// arguments as the Windows C runtime splits them (each in brackets, so empty ones show), in
// UTF-8, to the file named by RECORDER_OUT, then stays alive until it is ended.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {
std::string utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size_t(size - 1) : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}
} // namespace

int main()
{
    wchar_t out[MAX_PATH];
    if (!GetEnvironmentVariableW(L"RECORDER_OUT", out, MAX_PATH))
        return 2;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return 3;
    std::string line = std::to_string(GetCurrentProcessId());
    for (int i = 1; i < count; ++i)
        line += " [" + utf8(argv[i]) + "]";
    line += "\n";
    FILE *file = _wfopen(out, L"ab");
    if (!file)
        return 4;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    for (;;)
        Sleep(INFINITE);
}
