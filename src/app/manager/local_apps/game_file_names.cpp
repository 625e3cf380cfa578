/*
 * Pure string checks and shapes for texts that game launchers supply before they become file
 * names, paths or store addresses. sanitizeFileName feeds iconFileIn, which checks its result
 * again. joinInside, isOneFolderName, isPlainAbsolutePath and liesUnder all accept either
 * separator and treat a segment of only dots and spaces the way Windows does, as the folder itself
 * or its parent. Nothing here touches the file system or keeps state beyond function-local static
 * constants, so the functions can be called in any order.
 */
#include "manager/local_apps/game_file_names.h"

#include <QRegularExpression>
#include <QStringList>

namespace tavrel::game_names {

QString exeBaseName(const QString& path) {
    // Matching is case-sensitive, so "GAME.EXE" gives "". The run may hold spaces and ':', so
    // "C:\Games\My Game.exe" gives "My Game.exe". A quote ends the run, so in a quoted command
    // line followed by arguments only the name inside the quotes is taken.
    static const QRegularExpression pattern(QStringLiteral("[^\\\\/\"]+\\.exe"));
    const auto m = pattern.match(path);
    return m.hasMatch() ? m.captured(0) : QString();
}

namespace {

bool isDeviceName(const QString& name) {
    // Windows reserves these with any extension too ("nul.txt").
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList devices = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                        QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                        QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(stem)) return true;
    // COM and LPT need exactly one more character: an ASCII digit or one of the three listed code
    // points. "COM10" has a five-character stem and passes as an ordinary name.
    if (stem.size() == 4 &&
        (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))) {
        const QChar d = stem.at(3);
        return (d >= QLatin1Char('0') && d <= QLatin1Char('9')) || d == QChar(0x00B9) ||
               d == QChar(0x00B2) || d == QChar(0x00B3);
    }
    return false;
}

// Empty text is refused here, so every predicate built on allOf needs at least one character.
bool allOf(const QString& text, bool (*ok)(QChar)) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!ok(c)) return false;
    return true;
}

}  // namespace

// Each refused character maps to "_" one for one. The trailing chop runs after the mapping, so
// "a:b?.. " becomes "a_b_", and a name of only dots and spaces ends up empty and becomes "_".
QString sanitizeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool refused = u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == ':' ||
                             u == '"' || u == '/' || u == '\\' || u == '|' || u == '?' || u == '*';
        out += refused ? QChar(u'_') : c;
    }
    while (!out.isEmpty() && (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))))
        out.chop(1);
    // The prefix turns a reserved stem into an ordinary one: "nul.txt" becomes "_nul.txt", whose
    // stem "_NUL" is no device.
    if (out.isEmpty() || isDeviceName(out)) out.prepend(QLatin1Char('_'));
    return out;
}

std::optional<QString> iconFileIn(const QString& folder, const QString& name) {
    const QString file = sanitizeFileName(name) + QStringLiteral(".ico");
    if (file.contains(QLatin1Char('\\')) || file.contains(QLatin1Char('/')) ||
        file.contains(QLatin1Char(':')) || file == QStringLiteral(".ico"))
        return std::nullopt;
    // `folder` is used as given, without trimming a trailing separator.
    return folder + QLatin1Char('\\') + file;
}

bool isAsciiDigits(const QString& text) {
    // Only the ASCII range 0-9 counts, not the other Unicode digits that QChar::isDigit accepts.
    return allOf(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

bool isLaunchIdText(const QString& text) {
    return allOf(text, [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
               u == '.' || u == '_' || u == '-';
    });
}

bool isStoreSlug(const QString& text) {
    return allOf(text, [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-';
    });
}

std::optional<QString> joinInside(const QString& folder, const QString& relative) {
    if (relative.isEmpty() || folder.isEmpty()) return std::nullopt;
    if (relative.contains(QLatin1Char(':'))) return std::nullopt;  // drive or stream
    const QChar first = relative.at(0);
    // A leading separator makes the path rooted, or UNC when there are two, so it would not be
    // under `folder`.
    if (first == QLatin1Char('\\') || first == QLatin1Char('/')) return std::nullopt;
    QStringList kept;
    // Empty segments from doubled separators are dropped, so "a//b" joins as "a\b".
    for (const QString& segment :
         relative.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
        // Windows drops trailing dots and spaces, so "..." and ".. " name the parent too.
        QString bare = segment;
        while (!bare.isEmpty() &&
               (bare.endsWith(QLatin1Char('.')) || bare.endsWith(QLatin1Char(' '))))
            bare.chop(1);
        if (bare.isEmpty()) {
            // An empty remainder means the segment held only dots and spaces. With ".." in it
            // ("..", "...", ".. ") it names the parent and the whole join fails; otherwise it
            // names the folder itself and is skipped.
            if (segment.contains(QStringLiteral(".."))) return std::nullopt;
            continue;  // "." or "./"
        }
        // The segment is kept as written, trailing dots and spaces included; the trimmed form
        // served only the check above.
        kept << segment;
    }
    // A relative path made only of "." segments names the folder itself and is refused.
    if (kept.isEmpty()) return std::nullopt;
    QString base = folder;
    while (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/'))) base.chop(1);
    const QString joined = base + QLatin1Char('\\') + kept.join(QLatin1Char('\\'));
    if (!joined.startsWith(base + QLatin1Char('\\'), Qt::CaseInsensitive)) return std::nullopt;
    return joined;
}

namespace {

// Whether Windows would take `segment` for "." or "..": it drops trailing dots and spaces,
// so "...", ". ." and "" all name the folder itself or its parent.
bool isDotsOnly(const QString& segment) {
    for (QChar c : segment)
        if (c != QLatin1Char('.') && c != QLatin1Char(' ')) return false;
    return true;
}

// The same characters sanitizeFileName replaces, here only detected.
bool hasRefusedCharacter(const QString& segment) {
    for (QChar c : segment) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' ||
            u == '?' || u == '*' || u == '/' || u == '\\')
            return true;
    }
    return false;
}

}  // namespace

bool isOneFolderName(const QString& name) {
    return !name.isEmpty() && !isDotsOnly(name) && !hasRefusedCharacter(name);
}

bool isPlainAbsolutePath(const QString& path) {
    if (path.size() < 3) return false;
    const char16_t drive = path.at(0).unicode();
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    const bool separator = path.at(2) == QLatin1Char('\\') || path.at(2) == QLatin1Char('/');
    if (!letter || path.at(1) != QLatin1Char(':') || !separator) return false;
    // Empty segments from doubled separators are skipped, so "C:\\Games" passes. A segment holding
    // ':' fails, which also rules out streams.
    const QStringList segments =
        path.mid(3).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    for (const QString& segment : segments)
        if (isDotsOnly(segment) || hasRefusedCharacter(segment)) return false;
    return true;
}

namespace {
// One backslash for every run of separators, none at the end, case folded.
QString comparable(const QString& path) {
    // Example: "C:/Games//Epic\" becomes "c:\games\epic". A drive root "C:\" becomes "c:", so
    // every path on that drive lies under it.
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        const bool separator = c == QLatin1Char('\\') || c == QLatin1Char('/');
        if (separator && out.endsWith(QLatin1Char('\\'))) continue;
        out += separator ? QChar(u'\\') : c;
    }
    while (out.endsWith(QLatin1Char('\\'))) out.chop(1);
    return out.toCaseFolded();
}
}  // namespace

bool liesUnder(const QString& path, const QString& folder) {
    const QString f = comparable(folder);
    if (f.isEmpty()) return false;
    const QString p = comparable(path);
    // The extra "\" in the prefix keeps "C:\Games2" from counting as under "C:\Games".
    return p == f || p.startsWith(f + QLatin1Char('\\'));
}

}  // namespace tavrel::game_names
