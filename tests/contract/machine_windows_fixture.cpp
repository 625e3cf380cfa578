// The contract machine on Windows: the system calls themselves, a scratch folder under the
// temporary folder and a test key under HKCU, both removed when the test ends.

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "contract/contract_fixture.h"

namespace tavrel::contract {
namespace {

// The cast relies on wchar_t being 16 bits on Windows, which gives it the same layout as char16_t.
const wchar_t* w(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
// The copy is unit by unit, with no conversion between the two 16-bit forms.
std::u16string u16(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }
std::wstring wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The process id and a per-process counter keep names apart between test processes and between
// machines in one process, for example "tavrel-contract-1234-1" and then "-2".
std::u16string uniqueName() {
    static unsigned counter = 0;
    return u16(L"tavrel-contract-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter));
}

LRESULT CALLBACK windowProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return ::DefWindowProcW(h, m, wp, lp);
}

class WindowsMachine final : public Machine {
public:
    WindowsMachine() {
        wchar_t temp[MAX_PATH + 1];
        // The returned length leaves out the NUL; 0 means failure and a value above MAX_PATH is
        // the size that would have been needed, so both are refused.
        const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
        std::wstring base(temp, n);
        while (!base.empty() && base.back() == L'\\') base.pop_back();
        const std::u16string name = uniqueName();
        _scratch = u16(base) + u"\\" + name;
        // CreateDirectoryW fails on a name that already exists, so an existing folder is never
        // taken over.
        if (!::CreateDirectoryW(w(_scratch), nullptr))
            throw std::runtime_error("no scratch folder");
        // The key carries the same unique name; the destructor deletes its whole tree.
        _key = u"Software\\TavrelContract\\" + name;
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, w(_key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("no test key");
        ::RegCloseKey(key);
    }
    // Cleanup runs in this order: links, then windows, the window class, the environment, the keys
    // and finally the scratch folder.
    ~WindowsMachine() override {
        // Links go first, as links: a recursive removal would walk into what they lead to.
        for (const Link& l : _links) {
            // A link that is already gone is skipped.
            if (::GetFileAttributesW(w(l.path)) == INVALID_FILE_ATTRIBUTES) continue;
            // A link made by CreateSymbolicLinkW is removed with RemoveDirectoryW, which deletes
            // the link and not its target.
            if (!l.host) {
                ::RemoveDirectoryW(w(l.path));
                continue;
            }
            // Host failures are swallowed because a destructor must not throw.
            try {
                onHost(L"Z:\\bin\\rm", "rm \"" + unixName(l.path) + "\"");
                waitFor(l.path, false);
            } catch (const std::exception&) {
            }
        }
        // The windows are destroyed before their class is unregistered, because UnregisterClassW
        // fails while windows of that class still exist.
        for (HWND h : _windows) ::DestroyWindow(h);
        if (_class) ::UnregisterClassW(_className.c_str(), ::GetModuleHandleW(nullptr));
        // Each variable gets back the value saved before its first change, or is deleted through
        // nullptr if it had none.
        for (const auto& [name, old] : _environment)
            ::SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, w(_key));
        for (const auto& scheme : _schemes) ::RegDeleteTreeW(HKEY_CURRENT_USER, w(scheme));
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(std::filesystem::path(wide(_scratch)), ec);
    }

    std::u16string scratch() const override { return _scratch; }
    std::u16string testKey() const override { return _key; }

    // The key is opened or created and its handle closed at once, since only the key's existence
    // matters.
    void key(const std::u16string& subKey) override { ::RegCloseKey(create(subKey)); }
    void value(const std::u16string& subKey, const std::u16string& name, std::uint32_t type,
               const Bytes& data) override {
        const HKEY key = create(subKey);
        // The bytes are stored as given, so the caller supplies the registry encoding, including
        // any NUL for REG_SZ.
        const LSTATUS rc =
            ::RegSetValueExW(key, w(name), 0, type, data.data(), static_cast<DWORD>(data.size()));
        ::RegCloseKey(key);
        // The key is closed before the throw, so the handle is not leaked on failure.
        if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
    }
    void file(const std::u16string& path, const Bytes& content) override {
        const std::filesystem::path p(wide(path));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    void folder(const std::u16string& path) override {
        std::filesystem::create_directories(std::filesystem::path(wide(path)));
    }
    void folderLink(const std::u16string& link, const std::u16string& target) override {
        // Success alone is not taken as proof: the link must also be visible through
        // GetFileAttributesW afterwards.
        if (::CreateSymbolicLinkW(
                w(link), w(target),
                SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
            ::GetFileAttributesW(w(link)) != INVALID_FILE_ATTRIBUTES) {
            _links.push_back({link, false});
            return;
        }
        // Outside Wine, a failed link is an error.
        if (!underWine()) throw std::runtime_error("CreateSymbolicLinkW failed");
        // Wine answers TRUE and makes nothing; the host's own link is what Wine shows as one.
        onHost(L"Z:\\bin\\ln", "ln -s \"" + unixName(target) + "\" \"" + unixName(link) + "\"");
        // The host program gives nothing to wait on, so the link's appearance is polled for.
        if (!waitFor(link, true)) throw std::runtime_error("no link was made");
        _links.push_back({link, true});
    }
    void environment(const std::u16string& name, const std::u16string& value) override {
        const std::wstring n = wide(name);
        // Only the first change of a name records its old value, so repeated sets still restore
        // the value from before the test.
        if (!_environment.count(n)) {
            // The buffer of 32767 units is the largest size a variable can have. A result of 0
            // means unset, but an empty variable also reads as 0 and is therefore deleted on
            // restore.
            wchar_t old[32767];
            const DWORD len = ::GetEnvironmentVariableW(n.c_str(), old, 32767);
            _environment[n] =
                len ? std::optional<std::wstring>(std::wstring(old, len)) : std::nullopt;
        }
        ::SetEnvironmentVariableW(n.c_str(), wide(value).c_str());
    }
    void window(const std::u16string& title) override {
        // One class is registered per machine, named with the process id, and it is reused for
        // every later window.
        if (!_class) {
            _className = L"TavrelContractWindow" + std::to_wstring(::GetCurrentProcessId());
            WNDCLASSEXW c{};
            c.cbSize = sizeof c;
            c.lpfnWndProc = windowProc;
            c.hInstance = ::GetModuleHandleW(nullptr);
            c.lpszClassName = _className.c_str();
            _class = ::RegisterClassExW(&c);
            if (!_class) throw std::runtime_error("RegisterClassExW failed");
        }
        const HWND h =
            ::CreateWindowExW(0, _className.c_str(), w(title), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (!h) throw std::runtime_error("CreateWindowExW failed");
        _windows.push_back(h);
    }

    void uriScheme(const std::u16string& scheme, const std::u16string& command) override {
        const std::u16string key = u"Software\\Classes\\" + scheme;
        // The key is recorded before anything is written, so the destructor removes even a partly
        // written scheme.
        _schemes.push_back(key);
        setText(key, u"URL Protocol", u"");
        setText(key + u"\\shell\\open\\command", u"", command);
    }

private:
    // Under Wine: the host's path of a Windows path.
    static std::string unixName(const std::u16string& path) {
        using UnixName = char*(CDECL*)(LPCWSTR);
        // The function is looked up at run time because only Wine's kernel32 exports it; the cast
        // goes through void(*)() on its way to the real type.
        const auto f = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!f) throw std::runtime_error("no wine_get_unix_file_name");
        char* name = f(w(path));
        if (!name) throw std::runtime_error("no host path");
        std::string out = name;
        ::HeapFree(::GetProcessHeap(), 0, name);
        return out;
    }
    // Under Wine: a program of the host, which Wine starts from CreateProcessW without a
    // handle to wait on; its effect is waited for instead.
    static void onHost(const wchar_t* program, const std::string& commandLine) {
        // Each byte of the command is widened to one unit.
        std::wstring command(commandLine.begin(), commandLine.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi))
            throw std::runtime_error("a host program did not start");
        // Under Wine the handle may be null; when there is one, the wait is bounded at 30 s.
        if (pi.hProcess) ::WaitForSingleObject(pi.hProcess, 30000);
        for (HANDLE h : {pi.hProcess, pi.hThread})
            if (h) ::CloseHandle(h);
    }
    // Until the name is there (or gone), for at most 30 s.
    static bool waitFor(const std::u16string& path, bool there) {
        // 3000 tries of 10 ms each give the 30 s bound.
        for (int i = 0; i < 3000; ++i) {
            if ((::GetFileAttributesW(w(path)) != INVALID_FILE_ATTRIBUTES) == there) return true;
            ::Sleep(10);
        }
        return false;
    }
    static void setText(const std::u16string& path, const std::u16string& name,
                        const std::u16string& text) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, w(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("RegCreateKeyExW failed");
        const LSTATUS rc =
            ::RegSetValueExW(key, name.empty() ? nullptr : w(name), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        ::RegCloseKey(key);
        if (rc != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
    }

    HKEY create(const std::u16string& subKey) {
        // An empty subKey opens the test key itself; the caller must close the returned handle.
        const std::u16string path = subKey.empty() ? _key : _key + u"\\" + subKey;
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, w(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("RegCreateKeyExW failed");
        return key;
    }

    std::u16string _scratch;
    std::u16string _key;
    struct Link {
        std::u16string path;
        bool host;  // made by the host under Wine
    };
    std::vector<Link> _links;
    std::vector<std::u16string> _schemes;
    std::vector<HWND> _windows;
    std::wstring _className;
    ATOM _class = 0;
    // Each name maps to its value from before the test, or to nullopt if it was unset then.
    std::map<std::wstring, std::optional<std::wstring>> _environment;
};

}  // namespace

std::unique_ptr<Machine> makeMachine() { return std::make_unique<WindowsMachine>(); }

// Wine is detected by ntdll exporting wine_get_version.
bool underWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace tavrel::contract

#endif  // _WIN32
