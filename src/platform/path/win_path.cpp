/*
 * Handles Windows-form path texts. A case fold of single UTF-16 units drives the comparison,
 * ordering, device-name and pattern functions. The file checks names that Windows refuses, parses
 * an absolute text into a drive letter and a list of names, and matches names against '*' and '?'
 * patterns. parse runs each name through isRefusedName and stripTrailingDotsAndSpaces, and
 * isRefusedName strips before it checks, so 'CON.' and 'CON ' are judged as 'CON'. No state is
 * kept; each function works only on the text it is given.
 */
#include "platform/path/win_path.h"

#include <algorithm>
#include <array>

namespace tavrel::platform::winpath {

char16_t foldCase(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Outside a-z, nothing below 0xE0 folds, so 0xDF and the Latin-1 symbols stay as they are;
    // 0xF7, the division sign, is excluded next.
    if (c < 0xE0) return c;
    if (c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);  // Latin-1
    // U+00FF folds outside its block, to U+0178.
    if (c == 0xFF) return 0x178;
    // Final sigma U+03C2 is left as it is.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);  // Greek
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);                // Cyrillic
    // U+0450..U+045F fold to U+0400..U+040F, 0x50 below.
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Latin Extended-A pairs: even upper, odd lower, except the stretch 0x139-0x148
        // and 0x179-0x17E where the pairs are shifted by one.
        const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // Example: 0x101 (odd, unshifted) folds to 0x100, and 0x13A (even, inside the shifted
        // stretch) folds to 0x139; the upper-case halves fall through unchanged.
        if (shifted ? (c % 2 == 0) : (c % 2 == 1)) return static_cast<char16_t>(c - 1);
    }
    return c;
}

std::u16string folded(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = foldCase(c);
    return out;
}

bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

bool lessNoCase(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = foldCase(a[i]);
        const char16_t y = foldCase(b[i]);
        if (x != y) return x < y;
    }
    // With an equal folded common part the shorter text comes first, so "ab" sorts before "ABC".
    return a.size() < b.size();
}

std::u16string stripTrailingDotsAndSpaces(std::u16string_view name) {
    std::size_t end = name.size();
    while (end > 0 && (name[end - 1] == u'.' || name[end - 1] == u' ')) --end;
    return std::u16string(name.substr(0, end));
}

bool isRefusedName(std::u16string_view raw) {
    const std::u16string name = stripTrailingDotsAndSpaces(raw);
    for (char16_t c : name) {
        // Any control unit U+0000..U+001F refuses the name.
        if (c < 0x20) return true;
        switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
        case u'/':
        case u'\\':
            return true;
        default:
            break;
        }
    }
    // Device names, also with an extension ("nul.txt") or blanks before it.
    std::u16string base = name.substr(0, name.find(u'.'));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    // Example: "nul .txt" gives the base "nul ", trimmed to "nul" and folded to "NUL", a device
    // name; a name with no dot uses the whole name as its base, since find then returns npos.
    base = folded(base);
    static constexpr std::array<std::u16string_view, 6> fixed = {u"CON", u"PRN",    u"AUX",
                                                                 u"NUL", u"CONIN$", u"CONOUT$"};
    if (std::find(fixed.begin(), fixed.end(), base) != fixed.end()) return true;
    // Only one digit 1-9 after COM or LPT counts, so "COM10" and "COM0" pass.
    if (base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
        base[3] >= u'1' && base[3] <= u'9')
        return true;
    return false;
}

ParseResult parse(std::u16string_view text) {
    // On success only path is set and error keeps its default, so callers tell success by path,
    // not by error.
    ParseResult r;
    if (text.empty()) {
        r.error = PathError::empty;
        return r;
    }
    std::u16string s(text);
    // Forward slashes become backslashes before any test, so "//server" is refused as UNC and
    // "C:/a" parses like "C:\a".
    std::replace(s.begin(), s.end(), u'/', u'\\');
    ParsedPath p;
    std::u16string_view rest;
    if (s.size() >= 2 && s[0] == u'\\' && s[1] == u'\\') {
        r.error = PathError::unc;
        return r;
    }
    const auto isLetter = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (s.size() >= 2 && isLetter(s[0]) && s[1] == u':') {
        // "C:" alone is the drive's root, with no names.
        if (s.size() > 2 && s[2] != u'\\') {
            r.error = PathError::relative;  // "C:name" is relative to the drive's current folder
            return r;
        }
        p.drive = foldCase(s[0]);
        rest = std::u16string_view(s).substr(2);
    } else if (s[0] == u'\\') {
        p.drive = u'C';
        // A root-relative text keeps its leading backslash in rest; the empty first part it makes
        // is skipped below.
        rest = s;
    } else {
        r.error = PathError::relative;
        return r;
    }
    std::size_t i = 0;
    // The <= bound lets the last part be read when no separator follows it; then j is size and i
    // becomes size + 1, ending the loop.
    while (i <= rest.size()) {
        const std::size_t j = std::min(rest.find(u'\\', i), rest.size());
        const std::u16string_view part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            // ".." at the root is dropped, so "C:\..\a" gives the names [a].
            if (!p.names.empty()) p.names.pop_back();
            continue;
        }
        if (isRefusedName(part)) {
            r.error = PathError::refusedName;
            return r;
        }
        // Example: "C:\a\...\b. " gives [a, b]: "..." strips to nothing and is skipped, and "b. "
        // becomes "b".
        std::u16string name = stripTrailingDotsAndSpaces(part);
        if (name.empty()) continue;  // a name of dots and spaces only names the folder itself
        p.names.push_back(std::move(name));
    }
    r.path = std::move(p);
    return r;
}

namespace {
// Greedy match with one backtrack point: star holds the pattern index of the last '*' and mark the
// name index where that star began; on a mismatch the star takes one more unit. Example: for
// "a.b.c" and "*.c", the first '.' lines up but 'b' misses 'c', so the star widens until ".c"
// meets the end.
bool matchFrom(std::u16string_view n, std::u16string_view p) {
    std::size_t ni = 0, pi = 0, star = std::u16string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || foldCase(p[pi]) == foldCase(n[ni]))) {
            ++ni;
            ++pi;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u16string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == u'*') ++pi;
    return pi == p.size();
}
}  // namespace

bool matchesPattern(std::u16string_view name, std::u16string_view pattern) {
    // "*.*" is taken as every name, including one with no dot, which matchFrom alone would reject.
    if (pattern == u"*" || pattern == u"*.*") return true;
    return matchFrom(name, pattern);
}

}  // namespace tavrel::platform::winpath
