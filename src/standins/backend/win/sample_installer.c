/* The update installer the backend stand-in serves: a Windows program that installs
   nothing. It records its run in "<its own file name>.log" beside itself (one line a run:
   its command line) and exits with 0, as an installer that has done its work. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int wmain(void) {
    wchar_t path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    FILE* log;
    if (n == 0 || n >= MAX_PATH) return 0;
    wcscat(path, L".log");
    log = _wfopen(path, L"a, ccs=UTF-8");
    if (!log) return 0;
    fwprintf(log, L"installed: %ls\n", GetCommandLineW());
    fclose(log);
    return 0;
}
