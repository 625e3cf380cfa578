#include "platform/linux/wine_registry.h"

#include "platform/path/win_path.h"
#include "platform/seam/registry.h"

#include <algorithm>
#include <optional>

namespace tavrel::platform::linuxdev {

namespace {

using winpath::folded;

std::u16string normalisedPath(std::u16string_view path) {
    std::u16string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t j = std::min(path.find(u'\\', i), path.size());
        if (j > i) {
            if (!out.empty()) out += u'\\';
            out.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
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
        if (pos >= line.size()) return std::nullopt;
        flush();
        const char e = line[pos++];
        switch (e) {
        case 'a': out += u'\a'; break;
        case 'b': out += u'\b'; break;
        case 'e': out += char16_t(0x1B); break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'v': out += u'\v'; break;
        case 'x': {
            unsigned v = 0;
            int n = 0;
            while (n < 4 && pos < line.size() && hexDigit(line[pos]) >= 0) {
                v = v * 16 + unsigned(hexDigit(line[pos++]));
                ++n;
            }
            if (n == 0) return std::nullopt;
            out += static_cast<char16_t>(v);
            break;
        }
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            unsigned v = unsigned(e - '0');
            int n = 1;
            while (n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7') {
                v = v * 8 + unsigned(line[pos++] - '0');
                ++n;
            }
            out += static_cast<char16_t>(v);
            break;
        }
        default:
            out += static_cast<char16_t>(static_cast<unsigned char>(e));
            break;
        }
    }
    return std::nullopt;
}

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
    if (rest.starts_with("\"")) {
        std::size_t p = pos + 1;
        auto text = readEscaped(line, p, '"');
        if (!text) return std::nullopt;
        v.type = kREG_SZ;
        v.data = stringData(*text);
        return v;
    }
    if (rest.starts_with("str(")) {
        const std::size_t close = line.find("):\"", pos);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string num(line.substr(pos + 4, close - pos - 4));
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        std::size_t p = close + 3;
        auto text = readEscaped(line, p, '"');
        if (!text) return std::nullopt;
        v.type = static_cast<std::uint32_t>(std::stoul(num));
        v.data = stringData(*text);
        if (v.type == kREG_MULTI_SZ) v.data.insert(v.data.end(), {0, 0});
        return v;
    }
    if (rest.starts_with("dword:")) {
        const std::string_view digits = rest.substr(6);
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        std::uint32_t x = 0;
        for (char c : digits) {
            if (hexDigit(c) < 0) return std::nullopt;
            x = x * 16 + std::uint32_t(hexDigit(c));
        }
        v.type = kREG_DWORD;
        v.data = {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24)};
        return v;
    }
    if (rest.starts_with("hex")) {
        std::size_t p = 3;
        std::uint32_t type = kREG_BINARY;
        if (p < rest.size() && rest[p] == '(') {
            const std::size_t close = rest.find(')', p);
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view num = rest.substr(p + 1, close - p - 1);
            if (num.empty()) return std::nullopt;
            type = 0;
            for (char c : num) {
                if (hexDigit(c) < 0) return std::nullopt;
                type = type * 16 + std::uint32_t(hexDigit(c));
            }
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

const RegKeyNode* Hive::find(std::u16string_view path) const {
    const auto it = _keys.find(folded(normalisedPath(path)));
    return it == _keys.end() ? nullptr : &it->second;
}

RegKeyNode& Hive::addKey(std::u16string_view rawPath) {
    const std::u16string path = normalisedPath(rawPath);
    std::u16string key = folded(path);
    if (auto it = _keys.find(key); it != _keys.end()) return it->second;
    const std::size_t cut = path.rfind(u'\\');
    const std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
    if (!path.empty()) {
        RegKeyNode& parent = addKey(cut == std::u16string::npos ? std::u16string() : path.substr(0, cut));
        auto pos = std::lower_bound(parent.subKeys.begin(), parent.subKeys.end(), name,
                                    [](const auto& a, const auto& b) { return winpath::lessNoCase(a, b); });
        parent.subKeys.insert(pos, name);
    }
    RegKeyNode& node = _keys[std::move(key)];
    node.name = name;
    return node;
}

void Hive::setValue(std::u16string_view keyPath, RegValue value) {
    RegKeyNode& node = addKey(keyPath);
    node.values[folded(value.name)] = std::move(value);
}

Hive Hive::parse(std::string_view text, std::vector<std::string>* errors) {
    Hive hive;
    hive.addKey(u"");
    std::optional<std::u16string> current;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    const auto fail = [&](std::size_t at, const char* what) {
        if (errors) errors->push_back(std::to_string(at) + ": " + what);
    };
    while (pos < text.size()) {
        // One logical line: hex data continues over lines ending in a backslash.
        std::string line;
        const std::size_t first = lineNo + 1;
        for (;;) {
            const std::size_t end = std::min(text.find('\n', pos), text.size());
            std::string_view part = text.substr(pos, end - pos);
            pos = end + 1;
            ++lineNo;
            if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
            if (!line.empty()) {
                while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
            }
            line.append(part);
            const bool continued = !line.empty() && line.back() == '\\' &&
                                   line.find("=hex") != std::string::npos;
            if (!continued || pos >= text.size()) break;
            line.pop_back();
        }
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.empty() || l.front() == ';' || l.front() == '#') continue;
        if (l.starts_with("WINE REGISTRY Version")) continue;
        if (l.front() == '[') {
            std::size_t p = 1;
            auto name = readEscaped(l, p, ']');
            if (!name) {
                fail(first, "malformed key name");
                current.reset();  // values up to the next good key have no home
                continue;
            }
            current = normalisedPath(*name);
            hive.addKey(*current);
            continue;
        }
        RegValue v;
        std::size_t p = 0;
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
        if (!current) {
            fail(first, "value outside of a key");
            continue;
        }
        auto value = readValueData(l, p + 1, std::move(v));
        if (!value) {
            fail(first, "malformed value data");
            continue;
        }
        hive.setValue(*current, std::move(*value));
    }
    return hive;
}

}  // namespace tavrel::platform::linuxdev
