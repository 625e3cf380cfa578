/* The sample machine's game launcher: the program its registry names for the launchers'
   URI schemes. It finds the game the URI names in "sample_launcher.txt" beside itself and
   starts it, then exits, as a launcher hands a game over.

   The list is UTF-8, one entry a line, fields separated by a tab:
     self <tab> the launcher's own path on the machine (C:\...\launcher.exe)
     <text the URI contains> <tab> the game's program on the machine (D:\...\game.exe)
   When the launcher runs in a Wine prefix other than the machine, the machine's drives are
   its drive_<letter> folders, found from where the launcher itself lies. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#define LINE 2048

static void utf8_to_wide(const char* in, wchar_t* out, int size) {
    if (!MultiByteToWideChar(CP_UTF8, 0, in, -1, out, size)) out[0] = 0;
}

/* `machine_path` as this process can open it, given the launcher's own machine path. */
static void to_local(const wchar_t* own, const wchar_t* self, const wchar_t* machine_path,
                     wchar_t* out) {
    size_t own_len = wcslen(own), tail_len, root_len;
    const wchar_t* tail = self + 2; /* after "C:" */
    wchar_t suffix[LINE];
    if (_wcsicmp(own, self) == 0 || wcslen(self) < 3 || self[1] != L':' ||
        wcslen(machine_path) < 3 || machine_path[1] != L':') {
        wcscpy(out, machine_path);
        return;
    }
    swprintf(suffix, LINE, L"\\drive_%c%ls", (wchar_t)towlower(self[0]), tail);
    tail_len = wcslen(suffix);
    if (own_len <= tail_len || _wcsicmp(own + own_len - tail_len, suffix) != 0) {
        wcscpy(out, machine_path);
        return;
    }
    root_len = own_len - tail_len;
    wcsncpy(out, own, root_len);
    out[root_len] = 0;
    swprintf(out + root_len, LINE, L"\\drive_%c%ls", (wchar_t)towlower(machine_path[0]),
             machine_path + 2);
}

int wmain(int argc, wchar_t** argv) {
    wchar_t own[MAX_PATH], list[MAX_PATH], self[LINE] = L"", game[LINE] = L"";
    wchar_t local[LINE], folder[LINE], *slash;
    char line[LINE];
    FILE* f;
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    if (argc < 2) {
        fwprintf(stderr, L"sample launcher: no URI given\n");
        return 2;
    }
    if (!GetModuleFileNameW(NULL, own, MAX_PATH)) return 1;
    wcscpy(list, own);
    slash = wcsrchr(list, L'\\');
    if (!slash) return 1;
    wcscpy(slash + 1, L"sample_launcher.txt");
    f = _wfopen(list, L"rb");
    if (!f) {
        fwprintf(stderr, L"sample launcher: cannot read %ls\n", list);
        return 1;
    }
    while (fgets(line, sizeof line, f)) {
        char* tab = strchr(line, '\t');
        wchar_t key[LINE], value[LINE];
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        if (!tab) continue;
        *tab = 0;
        utf8_to_wide(line, key, LINE);
        utf8_to_wide(tab + 1, value, LINE);
        if (wcscmp(key, L"self") == 0)
            wcscpy(self, value);
        else if (!game[0] && key[0] && wcsstr(argv[1], key))
            wcscpy(game, value);
    }
    fclose(f);
    if (!game[0]) {
        fwprintf(stderr, L"sample launcher: no game for %ls\n", argv[1]);
        return 3;
    }
    to_local(own, self, game, local);
    wcscpy(folder, local);
    slash = wcsrchr(folder, L'\\');
    if (slash) *slash = 0;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(local, NULL, NULL, NULL, FALSE, 0, NULL, folder, &si, &pi)) {
        fwprintf(stderr, L"sample launcher: cannot start %ls (%lu)\n", local, GetLastError());
        return 4;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}
