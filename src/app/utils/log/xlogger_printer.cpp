#include "utils/log/xlogger_printer.h"

#include <QRegularExpression>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel {

namespace {

// Plain values, nothing to destroy: the symboliser thread may still use them as the process
// ends.
constexpr QChar kEsc(0x1B);
const QLatin1StringView kLogFolder("utils/log");

QString coloured(const QString& text, std::optional<int> colour) {
    if (!colour) return text;
    return kEsc + QStringLiteral("[38;5;") + QString::number(*colour) + QLatin1Char('m') + text +
           kEsc + QStringLiteral("[0m");
}

QString slashed(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return s;
}

bool isAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ||
           (path.size() > 2 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('/'));
}

QString withoutExtension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A leading point names a hidden file, not an extension.
    if (dot > slash + 1) return path.left(dot);
    return path;
}

// "Msg: " line text: the trimmed error with its line feeds removed and then its first carriage
// return removed; later carriage returns stay.
QString errorLine(const QString& error) {
    QString text = error.trimmed();
    text.remove(QLatin1Char('\n'));
    const qsizetype cr = text.indexOf(QLatin1Char('\r'));
    if (cr >= 0) text.remove(cr, 1);
    return QStringLiteral("Msg: ") + text;
}

std::string_view colourStart(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return "\x1B[38;5;244m";
    case LogLevel::debug:
        return {};
    case LogLevel::warning:
        return "\x1B[38;5;208m";
    case LogLevel::error:
        return "\x1B[38;5;196m";
    }
    return {};
}
constexpr std::string_view kColourEnd = "\x1B[0m";

// A caller's source path as the location shows it, worked out once per file on each thread.
const std::string& cachedSourcePath(const char* file) {
    thread_local std::unordered_map<const char*, std::string> cache;
    auto it = cache.find(file);
    if (it == cache.end()) {
        std::string path;
        XLogPrinter::appendUtf8(path, XLogPrinter::sourcePath(file));
        it = cache.emplace(file, std::move(path)).first;
    }
    return it->second;
}

}  // namespace

LocalMoment localMoment(qint64 msecs) {
    struct Second {
        qint64 start = std::numeric_limits<qint64>::min();
        LocalMoment moment;
    };
    thread_local Second cached;
    const qint64 second = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
    if (second != cached.start) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        const QTime t = local.time();
        cached.start = second;
        cached.moment = LocalMoment{local.date(), t.hour(), t.minute(), t.second(), 0};
    }
    LocalMoment moment = cached.moment;
    moment.msec = int(msecs - second * 1000);
    return moment;
}

namespace {

// Encodes `text` at `d`, which has room for three bytes per unit; with `kStopAtFeed` only up
// to its first line feed, whose index goes to `feed` (-1 when there is none). Answers the end.
template <bool kStopAtFeed>
char* encodeUtf8(char* d, QStringView text, qsizetype& feed) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    feed = -1;
    qsizetype i = 0;
    // Log texts are mostly ASCII: runs of it are narrowed sixteen (then eight) units at once,
    // and only what follows a wider unit or a line feed takes the unit-by-unit way.
#if defined(__SSE2__)
    {
        const __m128i high = _mm_set1_epi16(short(0xFF80));
        const __m128i feeds = _mm_set1_epi16(u'\n');
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            const __m128i wide = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) != 0xFFFF) break;
            if (kStopAtFeed && _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, feeds),
                                                              _mm_cmpeq_epi16(b, feeds))))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(a, b));
            d += 16;
        }
    }
#endif
    constexpr std::uint64_t kHigh = 0xFF80FF80FF80FF80ull;
    constexpr std::uint64_t kOnes = 0x0001000100010001ull;
    constexpr std::uint64_t kSigns = 0x8000800080008000ull;
    constexpr std::uint64_t kFeeds = 0x000A000A000A000Aull;
    const auto hasFeed = [](std::uint64_t v) {
        const std::uint64_t x = v ^ kFeeds;
        return ((x - kOnes) & ~x & kSigns) != 0;
    };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p + i, 8);
        std::memcpy(&b, p + i + 4, 8);
        if ((a | b) & kHigh) break;
        if (kStopAtFeed && (hasFeed(a) || hasFeed(b))) break;
        for (int k = 0; k < 8; ++k) d[k] = char(p[i + k]);
        d += 8;
    }
    for (; i < n; ++i) {
        const char32_t c = p[i];
        if (c < 0x80) {
            if (kStopAtFeed && c == u'\n') {
                feed = i;
                break;
            }
            *d++ = char(c);
        } else if (c < 0x800) {
            *d++ = char(0xC0 | (c >> 6));
            *d++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && p[i + 1] >= 0xDC00 &&
                   p[i + 1] < 0xE000) {
            const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[i + 1]) - 0xDC00);
            *d++ = char(0xF0 | (cp >> 18));
            *d++ = char(0x80 | ((cp >> 12) & 0x3F));
            *d++ = char(0x80 | ((cp >> 6) & 0x3F));
            *d++ = char(0x80 | (cp & 0x3F));
            ++i;
        } else {
            // A lone surrogate becomes the replacement character.
            const char32_t cp = (c >= 0xD800 && c < 0xE000) ? 0xFFFD : c;
            *d++ = char(0xE0 | (cp >> 12));
            *d++ = char(0x80 | ((cp >> 6) & 0x3F));
            *d++ = char(0x80 | (cp & 0x3F));
        }
    }
    return d;
}

char* put(char* d, std::string_view text) {
    if (text.empty()) return d;  // an empty view may have no data at all
    std::memcpy(d, text.data(), text.size());
    return d + text.size();
}

char* putDigits(char* d, int n, int width) {
    for (int i = width - 1; i >= 0; --i, n /= 10) d[i] = char('0' + n % 10);
    return d + width;
}

char* putNumber(char* d, std::uint_least32_t n) { return std::to_chars(d, d + 12, n).ptr; }

// The location text of a call site, " (path:line:column)", made once per site on each thread
// (empty when the location names no file). A small table indexed by the site: a site that
// meets another one's slot just makes its text again.
std::string_view callSiteText(const std::source_location& location) {
    struct Site {
        const char* file = nullptr;
        std::uint_least32_t line = 0;
        std::uint_least32_t column = 0;
        std::string text;
    };
    constexpr std::size_t kSlots = 256;
    thread_local Site sites[kSlots];
    const char* file = location.file_name();
    if (!file || !*file) return {};
    const std::uint_least32_t line = location.line();
    const std::uint_least32_t column = location.column();
    std::size_t h =
        (reinterpret_cast<std::uintptr_t>(file) >> 4) ^ (std::size_t(line) * 0x9E3779B1u) ^ column;
    h ^= h >> 11;
    Site& site = sites[h % kSlots];
    if (site.file != file || site.line != line || site.column != column) {
        site.file = file;
        site.line = line;
        site.column = column;
        site.text.clear();
        const std::string& path = cachedSourcePath(file);
        if (!path.empty()) {
            char number[32];
            site.text += " (";
            site.text += path;
            site.text += ':';
            site.text.append(number, std::size_t(putNumber(number, line) - number));
            if (column > 0) {
                site.text += ':';
                site.text.append(number, std::size_t(putNumber(number, column) - number));
            }
            site.text += ')';
        }
    }
    return site.text;
}

// "HH:MM:SS.mmm" of a moment: the text of its second is made once per second on each thread
// and copied, only the milliseconds are worked out per record.
char* putTime(char* d, qint64 msecs) {
    struct Second {
        qint64 start = std::numeric_limits<qint64>::min();
        char text[9] = {};
    };
    thread_local Second cached;
    const qint64 second = msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000);
    if (second != cached.start) {
        const LocalMoment t = localMoment(msecs);
        char* c = putDigits(cached.text, t.hour, 2);
        *c++ = ':';
        c = putDigits(c, t.minute, 2);
        *c++ = ':';
        c = putDigits(c, t.second, 2);
        *c = '.';
        cached.start = second;
    }
    std::memcpy(d, cached.text, sizeof cached.text);
    return putDigits(d + sizeof cached.text, int(msecs - second * 1000), 3);
}

}  // namespace

void XLogPrinter::appendUtf8(std::string& out, QStringView text) {
    // At most three bytes per UTF-16 unit (a pair of units gives four).
    const std::size_t at = out.size();
    out.resize(at + 3 * std::size_t(text.size()));
    qsizetype feed;
    char* end = encodeUtf8<false>(out.data() + at, text, feed);
    out.resize(std::size_t(end - out.data()));
}

void XLogPrinter::stripColours(std::string& out, std::string_view text) {
    for (;;) {
        const void* found = std::memchr(text.data(), '\x1B', text.size());
        if (!found) {
            out.append(text);
            return;
        }
        const std::size_t esc = std::size_t(static_cast<const char*>(found) - text.data());
        out.append(text.substr(0, esc));
        std::size_t end = esc + 1;
        if (end < text.size() && text[end] == '[') {
            ++end;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                ++end;
            const char letter = end < text.size() ? text[end] : '\0';
            if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
                text.remove_prefix(end + 1);
                continue;
            }
        }
        // Not a colour sequence: the escape character stays.
        out += '\x1B';
        text.remove_prefix(esc + 1);
    }
}

XLogPrinter::XLogPrinter(QString excludePrefix) : _excludePrefix(std::move(excludePrefix)) {}

QString XLogPrinter::levelName(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return QStringLiteral("TRACE");
    case LogLevel::debug:
        return QStringLiteral("DEBUG");
    case LogLevel::warning:
        return QStringLiteral("WARNING");
    case LogLevel::error:
        return QStringLiteral("ERROR");
    }
    return QString();
}

std::optional<int> XLogPrinter::levelColour(LogLevel level) {
    switch (level) {
    case LogLevel::trace:
        return 244;
    case LogLevel::debug:
        return std::nullopt;
    case LogLevel::warning:
        return 208;
    case LogLevel::error:
        return 196;
    }
    return std::nullopt;
}

QString XLogPrinter::sourcePath(std::string_view file) {
    const QString path = slashed(file);
    if (path.isEmpty()) return path;
    // Never destroyed, as the other statics the printer reads: the symboliser thread may
    // still be rendering a stack while the process ends.
    static const QString& appRoot = *new QString(slashed(TAVREL_APP_SOURCE_ROOT));
    static const QString& treeRoot = *new QString([] {
        QString root = appRoot;
        const QString tail = QStringLiteral("src/app/");
        if (root.endsWith(tail)) root.chop(tail.size());
        return root;
    }());
    QString rel;
    if (!appRoot.isEmpty() && path.startsWith(appRoot)) {
        rel = path.mid(appRoot.size());
    } else if (!treeRoot.isEmpty() && path.startsWith(treeRoot)) {
        rel = path.mid(treeRoot.size());
    } else if (isAbsolute(path)) {
        rel = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    } else {
        // A compiler run from the build folder (or a compiler cache that rewrites paths)
        // names sources relative to it: drop the climb out of the build folder, then the
        // app folder, so the line names the same file as an absolute build would.
        rel = path;
        while (rel.startsWith(QLatin1String("../")) || rel.startsWith(QLatin1String("./")))
            rel.remove(0, rel.indexOf(QLatin1Char('/')) + 1);
        const QLatin1String appFolder("src/app/");
        if (rel.startsWith(appFolder)) rel.remove(0, appFolder.size());
    }
    return withoutExtension(rel);
}

QString XLogPrinter::formatMethodStackTrace(const std::source_location& location) {
    const QString path = sourcePath(location.file_name());
    if (path.isEmpty()) return QString();
    QString text = QLatin1Char('(') + path + QLatin1Char(':') + QString::number(location.line());
    if (location.column() > 0) text += QLatin1Char(':') + QString::number(location.column());
    return text + QLatin1Char(')');
}

bool XLogPrinter::keepFrameLine(const QString& line) const {
    if (line.trimmed().isEmpty()) return false;
    static const QRegularExpression& frame =
        *new QRegularExpression(QStringLiteral("^#[0-9]+\\s+(.+) \\((\\S+)\\)$"));
    const auto m = frame.match(line);
    if (!m.hasMatch()) return true;
    const QString location = m.captured(2);
    if (location.startsWith(kLogFolder)) return false;
    if (!_excludePrefix.isEmpty() && location.startsWith(_excludePrefix)) return false;
    return true;
}

QStringList XLogPrinter::formatStackTrace(const boost::stacktrace::stacktrace& stack) const {
    return formatStackFrames(stack.as_vector());
}

void XLogPrinter::appendStackLines(std::string& out, LogLevel level,
                                   const std::vector<std::uintptr_t>& addresses) const {
    std::vector<boost::stacktrace::frame> frames;
    frames.reserve(addresses.size());
    for (const std::uintptr_t a : addresses)
        frames.emplace_back(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(a));
    const std::optional<int> colour = levelColour(level);
    for (const QString& frame : formatStackFrames(frames)) {
        appendUtf8(out, coloured(frame, colour));
        out += '\n';
    }
}

QStringList XLogPrinter::formatStackFrames(
    const std::vector<boost::stacktrace::frame>& frames) const {
    static const QRegularExpression& number = *new QRegularExpression(QStringLiteral("^#\\d+\\s+"));
    QStringList lines;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& f : frames) {
        if (lines.size() >= kMaxStackLines) break;
        std::string name = f.name();
        if (name.empty()) name = "??";
        const std::string file = f.source_file();
        QString location;
        if (!file.empty()) {
            location = sourcePath(file) + QLatin1Char(':') + QString::number(f.source_line());
        } else {
            location =
                QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(f.address()), 16);
        }
        const QString raw = QLatin1Char('#') + QString::number(index++) + QStringLiteral(" ") +
                            QString::fromStdString(name) + QStringLiteral(" (") + location +
                            QLatin1Char(')');
        if (!keepFrameLine(raw)) continue;
        QString text = raw;
        text.remove(number);
        lines << QLatin1Char('#') + QString::number(lines.size()) + QStringLiteral("   ") + text;
    }
    return lines;
}

void XLogPrinter::appendLines(std::string& out, LogLevel level, qint64 msecs,
                              std::initializer_list<LinePart> messageParts,
                              const std::source_location& location, const QString* error,
                              const boost::stacktrace::stacktrace* stack) const {
    const std::string_view on = colourStart(level);
    const std::string_view off = on.empty() ? std::string_view() : kColourEnd;

    const std::string_view where = callSiteText(location);

    // The main line is written into room sized for it at once; a line feed in the message
    // adds the room of its break when it is met (feeds are rare).
    std::size_t room = 2 * (on.size() + off.size()) + 14 + where.size() + 1;
    for (const LinePart& part : messageParts) room += part.maxBytes();
    const std::size_t at = out.size();
    out.resize(at + room);
    char* d = out.data() + at;

    d = put(d, on);
    d = putTime(d, msecs);
    d = put(d, off);

    // The message's lines run together, each piece in the colour of its own.
    *d++ = ' ';
    d = put(d, on);
    const auto breakLine = [&] {
        const std::size_t used = std::size_t(d - out.data());
        out.resize(out.size() + off.size() + 1 + on.size());
        d = out.data() + used;
        d = put(d, off);
        *d++ = ' ';
        d = put(d, on);
    };
    for (const LinePart& part : messageParts) {
        if (part.isUtf8()) {
            std::string_view bytes = part.bytes();
            for (;;) {
                const void* found =
                    bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
                if (!found) {
                    d = put(d, bytes);
                    break;
                }
                const std::size_t feed =
                    std::size_t(static_cast<const char*>(found) - bytes.data());
                d = put(d, bytes.substr(0, feed));
                breakLine();
                bytes.remove_prefix(feed + 1);
            }
            continue;
        }
        QStringView text = part.text();
        for (;;) {
            qsizetype feed;
            d = encodeUtf8<true>(d, text, feed);
            if (feed < 0) break;
            breakLine();
            text = text.sliced(feed + 1);
        }
    }
    d = put(d, off);
    d = put(d, where);
    *d++ = '\n';
    out.resize(std::size_t(d - out.data()));

    if (!error) return;
    const std::optional<int> colour = levelColour(level);
    appendUtf8(out, coloured(errorLine(*error), colour));
    out += '\n';
    if (!stack) return;
    for (const QString& frame : formatStackTrace(*stack)) {
        appendUtf8(out, coloured(frame, colour));
        out += '\n';
    }
}

QStringList XLogPrinter::log(const LogRecord& record) const {
    std::string text;
    appendLines(text, record.level, record.time.toMSecsSinceEpoch(), {record.message},
                record.location, record.error ? &*record.error : nullptr, &record.stack);
    QStringList lines = QString::fromUtf8(text.data(), qsizetype(text.size())).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace tavrel
