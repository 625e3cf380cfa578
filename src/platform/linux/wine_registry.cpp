/*
 * Parses the text registry-file format into an in-memory tree of keys, where children are looked
 * up through case-folded names while subKeys keeps the original spellings sorted without regard to
 * case. parse splits the text into logical lines, opens a key for each bracketed line through
 * addKey, and stores each value line in the current key through readValueData. Bad lines are
 * reported to an optional error list and skipped, and parsing always continues. addKey and
 * setValue create any missing keys along the way, while find only walks. Value data is kept as raw
 * little-endian bytes plus a type, with strings stored as UTF-16 and a terminator by stringData.
 */
#include "platform/linux/wine_registry.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/path/win_path.h"
#include "platform/seam/registry.h"

namespace tavrel::platform::linuxdev {

namespace {

using winpath::folded;

// The names of a key path, empty ones (repeated or edge backslashes) dropped.
template <typename F>
bool forEachName(std::u16string_view path, F&& f) {
    // For example "\\A\\\\B\\" gives the names A and B; a callback returning false stops the walk
    // and makes the whole result false.
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t j = std::min(path.find(u'\\', i), path.size());
        if (j > i && !f(path.substr(i, j - i))) return false;
        // Steps past the backslash, or past the end when no backslash was found.
        i = j + 1;
    }
    return true;
}

std::size_t depthOf(std::u16string_view path) {
    std::size_t n = 0;
    forEachName(path, [&](std::u16string_view) { return ++n, true; });
    return n;
}

// Reads a decimal or hexadecimal number that must fit 32 bits, without exceptions.
std::optional<std::uint32_t> readNumber(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    // from_chars rejects signs, overflow and prefixes, and the end check rejects trailing text;
    // for example "0x10" reads only "0" and so fails.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an escaped text up to the unescaped `delim` at `pos`; `pos` ends past the delimiter.
std::optional<std::u16string> readEscaped(std::string_view line, std::size_t& pos, char delim) {
    std::string raw;
    std::u16string out;
    // Plain bytes collect in raw and are decoded from UTF-8 in runs, so multi-byte sequences
    // decode whole; flushing before each escape keeps the output in order.
    const auto flush = [&] {
        out += winpath::fromUtf8(raw);
        raw.clear();
    };
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == delim) {
            flush();
            return out;
        }
        if (c != '\\') {
            raw += c;
            continue;
        }
        // A backslash as the last character is malformed.
        if (pos >= line.size()) return std::nullopt;
        flush();
        const char e = line[pos++];
        switch (e) {
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'e':
            out += char16_t(0x1B);
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'v':
            out += u'\v';
            break;
        case 'x': {
            unsigned v = 0;
            int n = 0;
            // Takes up to four hex digits, so "\x41z" gives 'A' followed by a literal 'z'; "\x"
            // with no digits fails.
            while (n < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
                v = v * 16 + unsigned(hexDigit(line[pos++]));
                ++n;
            }
            if (n == 0) return std::nullopt;
            out += static_cast<char16_t>(v);
            break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            unsigned v = unsigned(e - '0');
            int n = 1;
            // Takes up to three octal digits, so "\101" gives 'A' and a lone "\0" gives a NUL.
            while (n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7') {
                v = v * 8 + unsigned(line[pos++] - '0');
                ++n;
            }
            out += static_cast<char16_t>(v);
            break;
        }
        default:
            // Any other escaped byte stands for itself, as with "\\" or "\"", without going
            // through UTF-8 decoding.
            out += static_cast<char16_t>(static_cast<unsigned char>(e));
            break;
        }
    }
    // Reached only when the delimiter never appears.
    return std::nullopt;
}

// Reads comma-separated bytes of one or two hex digits with blanks allowed around them; for
// example "de,ad, 1" gives DE AD 01, blank text gives no bytes, and "abc" fails after 0xAB because
// 'c' is not a comma.
std::optional<std::vector<std::uint8_t>> readHexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    const auto skipBlank = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skipBlank();
    while (i < text.size()) {
        const int hi = hexDigit(text[i]);
        if (hi < 0) return std::nullopt;
        int v = hi;
        ++i;
        if (i < text.size() && hexDigit(text[i]) >= 0) v = v * 16 + hexDigit(text[i++]);
        out.push_back(static_cast<std::uint8_t>(v));
        skipBlank();
        if (i >= text.size()) break;
        if (text[i] != ',') return std::nullopt;
        ++i;
        skipBlank();
    }
    return out;
}

std::optional<RegValue> readValueData(std::string_view line, std::size_t pos, RegValue v) {
    const std::string_view rest = line.substr(pos);
    // A bare quoted string is always stored as REG_SZ.
    if (rest.starts_with("\"")) {
        std::size_t p = pos + 1;
        auto text = readEscaped(line, p, '"');
        if (!text) return std::nullopt;
        v.type = kREG_SZ;
        v.data = stringData(*text);
        return v;
    }
    if (rest.starts_with("str(")) {
        // The str(N):"..." form carries a decimal type number before the quoted text.
        const std::size_t close = line.find("):\"", pos);
        if (close == std::string_view::npos) return std::nullopt;
        const auto type = readNumber(line.substr(pos + 4, close - pos - 4), 10);
        if (!type) return std::nullopt;
        std::size_t p = close + 3;
        auto text = readEscaped(line, p, '"');
        if (!text) return std::nullopt;
        v.type = *type;
        v.data = stringData(*text);
        // stringData adds one UTF-16 terminator; a multi-string gets a second one so the list ends
        // in two.
        if (v.type == kREG_MULTI_SZ) v.data.insert(v.data.end(), {0, 0});
        return v;
    }
    if (rest.starts_with("dword:")) {
        // The number is hex and stored little-endian, so "dword:00000010" becomes the bytes 10 00
        // 00 00.
        const auto number = readNumber(rest.substr(6), 16);
        if (!number) return std::nullopt;
        const std::uint32_t x = *number;
        v.type = kREG_DWORD;
        v.data = {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16),
                  std::uint8_t(x >> 24)};
        return v;
    }
    // "hex:" means binary, while "hex(N):" takes a hexadecimal type, so "hex(7):41,00,00,00" gets
    // type 7.
    if (rest.starts_with("hex")) {
        std::size_t p = 3;
        std::uint32_t type = kREG_BINARY;
        if (p < rest.size() && rest[p] == '(') {
            const std::size_t close = rest.find(')', p);
            if (close == std::string_view::npos) return std::nullopt;
            const auto number = readNumber(rest.substr(p + 1, close - p - 1), 16);
            if (!number) return std::nullopt;
            type = *number;
            p = close + 1;
        }
        if (p >= rest.size() || rest[p] != ':') return std::nullopt;
        auto bytes = readHexBytes(rest.substr(p + 1));
        if (!bytes) return std::nullopt;
        v.type = type;
        v.data = std::move(*bytes);
        return v;
    }
    return std::nullopt;
}

}  // namespace

// Encodes the text as UTF-16 little-endian with a terminator, so empty text still gives two zero
// bytes.
std::vector<std::uint8_t> stringData(std::u16string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

Hive::Hive() : _root(std::make_unique<RegKeyNode>()) {}

const RegKeyNode* Hive::find(std::u16string_view path) const {
    const RegKeyNode* node = _root.get();
    if (!node) return nullptr;
    std::u16string key;
    // Names are folded before lookup, so keys match regardless of case.
    const bool found = forEachName(path, [&](std::u16string_view name) {
        key = folded(name);
        const auto it = node->children.find(key);
        if (it == node->children.end()) return false;
        node = it->second.get();
        return true;
    });
    // An empty path, or one made only of backslashes, gives the root itself.
    return found ? node : nullptr;
}

RegKeyNode* Hive::addKey(std::u16string_view path) {
    // Depth is checked before anything is created, so a path that is too deep adds no keys at all.
    if (!_root || depthOf(path) > kMaxKeyDepth) return nullptr;
    RegKeyNode* node = _root.get();
    std::u16string key;
    forEachName(path, [&](std::u16string_view name) {
        key = folded(name);
        // An existing child keeps the spelling it was first created with, even if this path spells
        // it differently.
        auto [it, added] = node->children.try_emplace(key);
        if (added) {
            it->second = std::make_unique<RegKeyNode>();
            it->second->name = std::u16string(name);
            // Runs only for a new child, so each subkey name is inserted exactly once, at its
            // case-insensitive sorted position.
            const auto pos = std::lower_bound(
                node->subKeys.begin(), node->subKeys.end(), name,
                [](const auto& a, const auto& b) { return winpath::lessNoCase(a, b); });
            node->subKeys.insert(pos, std::u16string(name));
            // Counts the keys created, not counting the root.
            ++_count;
        }
        node = it->second.get();
        return true;
    });
    return node;
}

bool Hive::setValue(std::u16string_view keyPath, RegValue value) {
    RegKeyNode* node = addKey(keyPath);
    if (!node) return false;
    // Values are keyed by folded name, so setting "Foo" replaces an earlier "foo"; the default
    // value has an empty name.
    node->values[folded(value.name)] = std::move(value);
    return true;
}

Hive Hive::parse(std::string_view text, std::vector<std::string>* errors) {
    Hive hive;
    RegKeyNode* current = nullptr;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    // Each message starts with the number of the first physical line of the logical line.
    const auto fail = [&](std::size_t at, const char* what) {
        if (errors) errors->push_back(std::to_string(at) + ": " + what);
    };
    while (pos < text.size()) {
        // One logical line: hex data continues over lines ending in a backslash.
        std::string line;
        const std::size_t first = lineNo + 1;
        for (;;) {
            // A final line with no newline still ends here, and pos then moves past the end of the
            // text, which ends the outer loop.
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            std::string_view part = text.substr(pos, end - pos);
            pos = end + 1;
            ++lineNo;
            // Strips the carriage return so CRLF files parse the same way as LF files.
            if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
            if (!line.empty()) {
                // Leading blanks of continuation lines are dropped before they are joined.
                while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
                    part.remove_prefix(1);
            }
            line.append(part);
            // Only lines containing "=hex" continue across a trailing backslash; any other line
            // ending in a backslash is kept whole.
            const bool continued =
                !line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos;
            if (!continued || pos >= text.size()) break;
            line.pop_back();
        }
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // Blank lines and lines starting with ';' or '#' are skipped.
        if (l.empty() || l.front() == ';' || l.front() == '#') continue;
        if (l.starts_with("WINE REGISTRY Version")) continue;
        if (l.front() == '[') {
            std::size_t p = 1;
            auto name = readEscaped(l, p, ']');
            // Values up to the next good key have no home.
            current = name ? hive.addKey(*name) : nullptr;
            if (!name)
                fail(first, "malformed key name");
            else if (!current)
                fail(first, "key deeper than 512 levels");
            continue;
        }
        RegValue v;
        std::size_t p = 0;
        // '@' names the default value, whose name stays empty.
        if (l.front() == '@') {
            p = 1;
        } else if (l.front() == '"') {
            p = 1;
            auto name = readEscaped(l, p, '"');
            if (!name) {
                fail(first, "malformed value name");
                continue;
            }
            v.name = std::move(*name);
        } else {
            fail(first, "unrecognised line");
            continue;
        }
        if (p >= l.size() || l[p] != '=') {
            fail(first, "missing '=' after value name");
            continue;
        }
        // Checked after the name and '=' are parsed, so errors in those are reported first.
        if (!current) {
            fail(first, "value outside of a key");
            continue;
        }
        auto value = readValueData(l, p + 1, std::move(v));
        if (!value) {
            fail(first, "malformed value data");
            continue;
        }
        // A later value with the same name in the same key, in any case, replaces the earlier one.
        current->values[folded(value->name)] = std::move(*value);
    }
    return hive;
}

}  // namespace tavrel::platform::linuxdev
