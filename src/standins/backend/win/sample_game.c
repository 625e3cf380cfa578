/* A sample game of the sample machine: a Windows program that opens a window for a while
   and exits. Its window tells whether a 3D mod's files lie beside it (dxgi.dll).
   TAVREL_SAMPLE_GAME_SECONDS sets how long it runs (default 30). */
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

/* Holds the program's own file name with its last four characters dropped; it is the window title
   and the first painted line, and stays empty when the program's path cannot be read. */
static wchar_t g_title[MAX_PATH];
static wchar_t g_status[MAX_PATH + 64];
/* Set by find_mod: 1 when dxgi.dll lies beside the program, which picks both the status text and
   the background colour. */
static int g_with_mod = 0;

/* Reuses one path buffer: it takes the title from the file name, then writes "dxgi.dll" over that
   name to test for the file beside the program. It must run before CreateWindowW, which reads
   g_title. */
static void find_mod(void) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    wchar_t* slash;
    /* A result of MAX_PATH means the path was cut short, so title and status both stay empty
       rather than being built from a partial path. */
    if (n == 0 || n >= MAX_PATH) return;
    slash = wcsrchr(path, L'\\');
    if (!slash) return;
    wcscpy(g_title, slash + 1);
    /* For example, "game.exe" gives "game"; the last four characters are dropped whatever they
       are, and a name of four characters or fewer is kept whole. */
    if (wcslen(g_title) > 4) g_title[wcslen(g_title) - 4] = 0; /* drops ".exe" */
    wcscpy(slash + 1, L"dxgi.dll");
    g_with_mod = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    wcscpy(g_status, g_with_mod ? L"Running in 3D: the mod's dxgi.dll is in the game folder"
                                : L"Running in 2D: no mod files in the game folder");
}

static LRESULT CALLBACK on_message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        RECT r;
        HDC dc = BeginPaint(w, &ps);
        /* Blue when the mod is present and grey otherwise; the brush is deleted right after the
           fill, so each paint creates and frees its own brush. */
        HBRUSH bg = CreateSolidBrush(g_with_mod ? RGB(24, 60, 96) : RGB(60, 60, 60));
        GetClientRect(w, &r);
        FillRect(dc, &r, bg);
        DeleteObject(bg);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        /* The two lines are drawn 40 and 80 pixels below the client area's top, each centred on
           its own row. */
        r.top += 40;
        DrawTextW(dc, g_title, -1, &r, DT_CENTER | DT_SINGLELINE);
        r.top += 40;
        DrawTextW(dc, g_status, -1, &r, DT_CENTER | DT_SINGLELINE);
        EndPaint(w, &ps);
        return 0;
    }
    /* The only timer is the one set in wWinMain, so when it fires the window is destroyed,
       WM_DESTROY posts the quit message and the message loop ends. */
    case WM_TIMER:
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE prev, PWSTR cmd, int show) {
    WNDCLASSW wc;
    HWND w;
    MSG m;
    int seconds = 30;
    const char* env = getenv("TAVREL_SAMPLE_GAME_SECONDS");
    (void)prev;
    (void)cmd;
    /* Zero, negative or non-numeric text makes atoi give 0 or less, so the default of 30 seconds
       stays. */
    if (env && atoi(env) > 0) seconds = atoi(env);
    find_mod();
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = on_message;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.lpszClassName = L"TavrelSampleGame";
    RegisterClassW(&wc);
    w = CreateWindowW(L"TavrelSampleGame", g_title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 80, 640,
                      240, NULL, NULL, instance, NULL);
    if (!w) return 1;
    ShowWindow(w, show);
    /* For example, 30 seconds gives a 30000 ms timer with id 1. */
    SetTimer(w, 1, (UINT)seconds * 1000u, NULL);
    /* GetMessageW returns 0 for WM_QUIT and -1 on error; testing for > 0 ends the loop in both
       cases. */
    while (GetMessageW(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
