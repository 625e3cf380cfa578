/*
 * Keeps one process-wide list of folder paths, guarded by one mutex, which rememberKnownFolder
 * fills and isBelowKnownFolder searches. Each entry is stored without trailing separators and is
 * added only if no stored entry matches it case-insensitively. Because no entry ends in a
 * separator, the prefix test can require the next character of a path to be a backslash.
 * forgetKnownFolders empties the list.
 */
#include "platform/windows/known_folders_windows.h"

#include <mutex>
#include <vector>

#include "platform/path/win_path.h"

namespace tavrel::platform::windowsdev {

namespace {

std::mutex& lock() {
    static auto* m = new std::mutex;
    return *m;
}

std::vector<std::u16string>& folders() {
    static auto* v = new std::vector<std::u16string>;
    return *v;
}

std::u16string withoutFinalSeparators(std::u16string_view text) {
    std::u16string out(text);
    while (!out.empty() && (out.back() == u'\\' || out.back() == u'/')) out.pop_back();
    return out;
}

}  // namespace

void rememberKnownFolder(std::u16string_view folder) {
    const std::u16string f = withoutFinalSeparators(folder);
    if (f.empty()) return;
    std::lock_guard g(lock());
    for (const auto& known : folders())
        if (winpath::equalsNoCase(known, f)) return;
    folders().push_back(f);
}

bool isBelowKnownFolder(std::u16string_view path) {
    std::lock_guard g(lock());
    for (const auto& known : folders()) {
        if (path.size() < known.size() ||
            !winpath::equalsNoCase(path.substr(0, known.size()), known))
            continue;
        // Example: with C:\Users\A stored, both C:\Users\A and C:\Users\A\x match. C:\Users\AB
        // does not match, because the character after the prefix is B. A forward slash after the
        // prefix is not accepted either.
        if (path.size() == known.size() || path[known.size()] == u'\\') return true;
    }
    return false;
}

void forgetKnownFolders() {
    std::lock_guard g(lock());
    folders().clear();
}

}  // namespace tavrel::platform::windowsdev
