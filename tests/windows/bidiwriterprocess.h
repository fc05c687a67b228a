// Drives bidi_writer.exe, the stand-in for the driver's port monitor, as a child process
// over pipes: one command line out, one answer line back.
#pragma once

#include "wintest.h"

#include <windows.h>

#include <string>

// Runs a child process whose stdin and stdout are two anonymous pipes and talks to it in strict
// turns. start() builds the pipes and the process, command() writes a line and blocks until the
// answer line is complete, and stop() ends the child and releases the handles. The handles double
// as state: null means not held, so command() refuses to run without a process and a second stop()
// does nothing. The object owns its handles and is therefore not copyable.
class BidiWriterProcess
{
public:
    BidiWriterProcess() = default;
    ~BidiWriterProcess() { stop(); }
    BidiWriterProcess(const BidiWriterProcess &) = delete;
    BidiWriterProcess &operator=(const BidiWriterProcess &) = delete;

    // Starts bidi_writer.exe from this program's folder.
    bool start()
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &m_toChild, &inherit, 0))
            return false;
        if (!CreatePipe(&m_fromChild, &childOut, &inherit, 0)) {
            CloseHandle(childIn);
            return false;
        }
        // CreatePipe made both ends inheritable. If the child inherited the write end of its own
        // stdin, closing it in stop() would not give the child an end of file.
        SetHandleInformation(m_toChild, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_fromChild, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = childIn;
        si.hStdOutput = childOut;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring commandLine = L"\"" + wintest::programFolder() + L"bidi_writer.exe\"";
        PROCESS_INFORMATION pi = {};
        const BOOL started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &si, &pi);
        // The child has its own copies by now. With childOut still open here, ReadFile in
        // command() would keep waiting after the child had died.
        CloseHandle(childIn);
        CloseHandle(childOut);
        if (!started)
            return false;
        CloseHandle(pi.hThread);
        m_process = pi.hProcess;
        return true;
    }

    // Sends one command; true when the writer answers "ok".
    bool command(const std::string &line)
    {
        if (!m_process)
            return false;
        const std::string out = line + "\n";
        DWORD written = 0;
        if (!WriteFile(m_toChild, out.data(), DWORD(out.size()), &written, nullptr) || written != out.size())
            return false;
        std::string answer;
        char c;
        DWORD got = 0;
        while (ReadFile(m_fromChild, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            answer += c;
        // A text-mode stdout on Windows ends lines with "\r\n", and the loop above drops only the
        // "\n".
        if (!answer.empty() && answer.back() == '\r')
            answer.pop_back();
        if (answer != "ok")
            std::printf("writer: \"%s\" answered \"%s\"\n", line.c_str(), answer.c_str());
        return answer == "ok";
    }

    void stop()
    {
        if (m_toChild) {
            DWORD written = 0;
            WriteFile(m_toChild, "quit\n", 5, &written, nullptr);
            CloseHandle(m_toChild);
            m_toChild = nullptr;
        }
        if (m_process) {
            // A child that ignores "quit" for 5 seconds is terminated, so a test run cannot hang
            // here.
            if (WaitForSingleObject(m_process, 5000) != WAIT_OBJECT_0)
                TerminateProcess(m_process, 1);
            CloseHandle(m_process);
            m_process = nullptr;
        }
        if (m_fromChild) {
            CloseHandle(m_fromChild);
            m_fromChild = nullptr;
        }
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_toChild = nullptr;
    HANDLE m_fromChild = nullptr;
};
