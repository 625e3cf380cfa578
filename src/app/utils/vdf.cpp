#include "utils/vdf.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

using Json = nlohmann::ordered_json;

// Length of the Unicode white-space character (byte-order mark included) that starts at
// `p`, or 0. `n` is the number of bytes available.
size_t spaceAt(const char* p, size_t n) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
    if (n == 0) return 0;
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && n >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (n < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char t = b(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    if (c == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;  // U+FEFF
    return 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const size_t n = spaceAt(s.data(), s.size());
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        size_t cut = 0;
        for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            if (spaceAt(s.data() + s.size() - len, len) == len) {
                cut = len;
                break;
            }
        }
        if (cut == 0) break;
        s.remove_suffix(cut);
    }
    return s;
}

bool isBareChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Scans quoted content from `pos` (just past the opening quote or where an earlier scan
// stopped). Stops at the closing quote, at the end of the text, or at a backslash that is
// the last character (its pair may come with the next line).
size_t scanQuoted(std::string_view s, size_t pos) {
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '"') return pos;
        if (c == '\\') {
            if (pos + 1 >= s.size()) return pos;
            pos += 2;
        } else {
            ++pos;
        }
    }
    return pos;
}

struct Entry {
    std::string_view key;
    bool hasValue = false;
    bool quoted = false;
    bool closed = false;
    size_t valueStart = 0;  // first character of the value (past its quote)
    size_t valueEnd = 0;    // one past its last character
};

// Matches the start of `s` against the entry grammar. Whatever follows the match is ignored.
std::optional<Entry> matchEntry(std::string_view s) {
    Entry e;
    size_t pos = 0;
    if (s.empty()) return std::nullopt;
    if (s[0] == '"') {
        const size_t end = scanQuoted(s, 1);
        if (end >= s.size() || s[end] != '"' || end == 1) return std::nullopt;
        e.key = s.substr(1, end - 1);
        pos = end + 1;
    } else {
        while (pos < s.size() && isBareChar(s[pos])) ++pos;
        if (pos == 0) return std::nullopt;
        e.key = s.substr(0, pos);
    }
    size_t v = pos;
    while (v < s.size() && (s[v] == ' ' || s[v] == '\t')) ++v;
    if (v < s.size() && s[v] == '"') {
        e.hasValue = true;
        e.quoted = true;
        e.valueStart = v + 1;
        e.valueEnd = scanQuoted(s, v + 1);
        e.closed = e.valueEnd < s.size() && s[e.valueEnd] == '"';
    } else if (v < s.size() && isBareChar(s[v])) {
        e.hasValue = true;
        e.valueStart = v;
        size_t end = v;
        while (end < s.size() && isBareChar(s[end])) ++end;
        e.valueEnd = end;
    }
    return e;
}

bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Optional sign, then decimal digits or "0x" and hexadecimal digits, within int64.
std::optional<int64_t> readInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        if (!allOf(s, isHexDigit)) return std::nullopt;
        base = 16;
    } else if (!allOf(s, isDigit)) {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        return magnitude == maxPositive + 1 ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// Optional sign, digits with an optional point and fraction, an optional exponent.
std::optional<double> readReal(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    size_t i = 0;
    size_t digits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && isDigit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    bool negativeExponent = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            negativeExponent = body[i++] == '-';
        const size_t expStart = i;
        while (i < body.size() && isDigit(body[i])) ++i;
        if (i == expStart) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Bare values only: numbers, flags and null; anything else stays text.
Json convertBare(std::string_view s) {
    if (auto i = readInteger(s)) return Json(*i);
    if (auto d = readReal(s)) return Json(*d);
    if (s == "true") return Json(true);
    if (s == "false") return Json(false);
    if (s == "null" || s == "undefined") return Json(nullptr);
    return Json(std::string(s));
}

// A block while the text is read: its entries in the order their keys first came, with a
// hash index beside them, so each entry costs the same however many the block holds. The
// result is built from these once the whole text has been read.
struct Block {
    struct Entry {
        Json value;                    // a plain value, when `block` is null
        std::unique_ptr<Block> block;  // a nested block
    };
    std::vector<std::pair<std::string, Entry>> entries;
    std::unordered_map<std::string, std::size_t> index;

    Entry& at(std::string_view key) {
        const auto [it, added] = index.try_emplace(std::string(key), entries.size());
        if (added) entries.emplace_back(std::string(key), Entry{});
        return entries[it->second].second;
    }
};

// Depth is bounded by VdfDecoder::maxDepth, so this recursion is too.
Json toJson(Block& block) {
    std::vector<std::pair<std::string, Json>> members;
    members.reserve(block.entries.size());
    for (auto& [key, entry] : block.entries)
        members.emplace_back(std::move(key),
                             entry.block ? toJson(*entry.block) : std::move(entry.value));
    Json object = Json::object();
    object.get_ref<Json::object_t&>() = Json::object_t(std::make_move_iterator(members.begin()),
                                                       std::make_move_iterator(members.end()));
    return object;
}

VdfResult failure(const QString& message) { return VdfResult{Json(), message}; }

QString syntaxError(int line) { return QStringLiteral("Invalid syntax on line %1.").arg(line); }

const QString openParentheses = QStringLiteral("Open parentheses somewhere.");

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

VdfResult VdfDecoder::convert(const QString& text) const {
    const std::string utf8 = text.toStdString();
    const std::string_view all(utf8);

    Block root;
    // The open blocks, innermost last. A null entry stands for a block opened under a key
    // that already holds a plain value; writing into it is refused.
    std::vector<Block*> stack{&root};
    bool expectingBrace = false;
    bool inComment = false;

    size_t next = 0;  // start of the next unread line; npos once the last line was read
    int lineNo = 0;
    const auto readLine = [&](std::string_view& out) {
        if (next == std::string_view::npos) return false;
        const size_t end = all.find('\n', next);
        out = all.substr(next, end == std::string_view::npos ? std::string_view::npos : end - next);
        next = end == std::string_view::npos ? std::string_view::npos : end + 1;
        ++lineNo;
        return true;
    };

    std::string_view raw;
    std::string joined;  // a quoted value continued over several lines
    while (readLine(raw)) {
        std::string_view line = trim(raw);
        if (startsWith(line, "/*") && endsWith(line, "*/")) continue;
        if (startsWith(line, "/*")) {
            inComment = true;
            continue;
        }
        if (endsWith(line, "*/")) {
            inComment = false;
            continue;
        }
        if (inComment || line.empty() || line[0] == '/') continue;
        if (line[0] == '{') {
            expectingBrace = false;
            continue;
        }
        if (expectingBrace) return failure(syntaxError(lineNo));
        if (line[0] == '}') {
            // A closing brace with no block left to close can never balance out.
            if (stack.size() == 1) return failure(openParentheses);
            stack.pop_back();
            continue;
        }

        auto entry = matchEntry(line);
        if (!entry) return failure(syntaxError(lineNo));
        if (entry->hasValue && entry->quoted && !entry->closed) {
            joined.assign(line);
            size_t resume = entry->valueEnd;
            while (true) {
                std::string_view more;
                if (!readLine(more)) return failure(syntaxError(lineNo));
                joined += '\n';
                joined.append(more);
                const size_t end = scanQuoted(joined, resume);
                if (end < joined.size() && joined[end] == '"') break;
                resume = end;
            }
            line = joined;
            entry = matchEntry(line);  // same key, value now closed, views into the new buffer
        }

        Block* top = stack.back();
        if (!top) return failure(QStringLiteral("Not a block on line %1.").arg(lineNo));
        if (!entry->hasValue) {
            if (static_cast<int>(stack.size()) - 1 >= maxDepth) {
                return failure(QStringLiteral("Nesting too deep on line %1.").arg(lineNo));
            }
            // The same key twice opens the same block again; a plain value stays in place.
            Block::Entry& slot = top->at(entry->key);
            if (!slot.block && slot.value.is_null()) slot.block = std::make_unique<Block>();
            stack.push_back(slot.block.get());
            expectingBrace = true;
            continue;
        }
        const std::string_view value =
            line.substr(entry->valueStart, entry->valueEnd - entry->valueStart);
        Block::Entry& slot = top->at(entry->key);
        slot.block.reset();
        slot.value = entry->quoted ? Json(std::string(value)) : convertBare(value);
    }

    if (stack.size() != 1) return failure(openParentheses);
    return VdfResult{toJson(root), QString()};
}

QString vdfUnescaped(const QString& text) {
    if (!text.contains(QLatin1Char('\\'))) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(i + 1);
        if (next == QLatin1Char('\\') || next == QLatin1Char('"')) {
            out += next;
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else if (next == QLatin1Char('t')) {
            out += QLatin1Char('\t');
        } else {
            out += c;
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace tavrel
