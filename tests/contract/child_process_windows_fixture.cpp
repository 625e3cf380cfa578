// The child copy on Windows: anonymous pipes for its standard input and output,
// CreateProcessW of this executable with a marker in its environment.

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "contract/child_process_fixture.h"

namespace tavrel::contract {
namespace {

constexpr wchar_t kMarkerName[] = L"TAVREL_CONTRACT_CHILD";
constexpr wchar_t kMarkerValue[] = L"wait";

std::wstring ownExecutable() {
    wchar_t path[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, 32768);
    return n > 0 && n < 32768 ? std::wstring(path, n) : std::wstring();
}

// Runs before main in every copy; only the child copy has the marker and never reaches main.
const bool childCopy = [] {
    wchar_t value[16];
    const DWORD n = ::GetEnvironmentVariableW(kMarkerName, value, 16);
    if (n == 0 || n >= 16 || std::wstring(value, n) != kMarkerValue) return false;
    DWORD done = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "r", 1, &done, nullptr) || done != 1)
        ::ExitProcess(2);
    char c;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &done, nullptr) && done == 1) {
    }
    ::ExitProcess(0);
}();

void closeIfOpen(HANDLE& h) {
    if (h) ::CloseHandle(h);
    h = nullptr;
}

}  // namespace

struct ChildProcess::Native {
    PROCESS_INFORMATION info{};
    HANDLE input = nullptr;  // write end of the child's standard input
    bool reaped = false;
};

std::u16string ownExecutableBaseName() {
    const std::wstring path = ownExecutable();
    const std::wstring base = path.substr(path.find_last_of(L"\\/") + 1);
    return std::u16string(base.begin(), base.end());
}

std::uint32_t ownProcessId() { return ::GetCurrentProcessId(); }

ChildProcess::ChildProcess() : _native(std::make_unique<Native>()) { start(u""); }

ChildProcess::ChildProcess(const std::u16string& copyAt) : _native(std::make_unique<Native>()) {
    start(copyAt);
}

void ChildProcess::start(const std::u16string& copyAt) {
    (void)childCopy;
    std::wstring exe = ownExecutable();
    if (exe.empty()) return;
    if (!copyAt.empty()) {
        const std::wstring target(copyAt.begin(), copyAt.end());
        if (!::CopyFileW(exe.c_str(), target.c_str(), FALSE)) return;
        exe = target;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0)) return;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        closeIfOpen(inRead);
        closeIfOpen(inWrite);
        return;
    }
    // Only the child's ends are inherited, so its input closes when this process lets go.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + exe + L"\"";
    // The marker lives in this process's environment only while the child is made.
    ::SetEnvironmentVariableW(kMarkerName, kMarkerValue);
    const BOOL started = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                          0, nullptr, nullptr, &startup, &_native->info);
    ::SetEnvironmentVariableW(kMarkerName, nullptr);
    closeIfOpen(inRead);
    closeIfOpen(outWrite);
    if (!started) {
        closeIfOpen(inWrite);
        closeIfOpen(outRead);
        _native->info = {};
        return;
    }
    _native->input = inWrite;
    char ready = 0;
    DWORD got = 0;
    const bool running = ::ReadFile(outRead, &ready, 1, &got, nullptr) && got == 1 && ready == 'r';
    closeIfOpen(outRead);
    if (!running) {
        ::TerminateProcess(_native->info.hProcess, 3);
        end();
        _native->info.dwProcessId = 0;
    }
}

ChildProcess::~ChildProcess() {
    if (_native->info.hProcess && !_native->reaped) {
        ::TerminateProcess(_native->info.hProcess, 3);
        end();
    }
}

std::uint32_t ChildProcess::pid() const { return _native->info.dwProcessId; }

bool ChildProcess::end() {
    if (!_native->info.hProcess || _native->reaped) return false;
    closeIfOpen(_native->input);
    const bool waited = ::WaitForSingleObject(_native->info.hProcess, INFINITE) == WAIT_OBJECT_0;
    DWORD code = 1;
    const bool exited = waited && ::GetExitCodeProcess(_native->info.hProcess, &code);
    // With its last handle closed the system forgets the process.
    closeIfOpen(_native->info.hProcess);
    closeIfOpen(_native->info.hThread);
    _native->reaped = true;
    return exited && code == 0;
}

}  // namespace tavrel::contract

#endif  // _WIN32
