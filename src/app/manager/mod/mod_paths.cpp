/*
 * Checks relative paths taken from outside text and builds path texts for joining and comparing.
 * containRelative is the single gate: containModRelativePath, isSingleSafeName and segmentsBelow
 * all end in it, so the same refusals hold for each. joinUnder turns segments back into a path,
 * and canonicalPathText and foldedPathText give the spellings that segmentsBelow compares. Only
 * linkOnTheWay reads the disk, asking for the attributes of each step.
 */
#include "manager/mod/mod_paths.h"

#include "platform/path/win_path.h"
#include "platform/seam/files.h"

namespace tavrel {

namespace {

ContainedPath refuse(const QString& reason) { return ContainedPath{std::nullopt, reason}; }

// A name in 8.3 form with "~" and a digit in its base ("PROGRA~1", "SETUP~12.EXE") may be
// the short alias Windows gives another file or folder, so it can name a place other than
// the one it spells.
bool looksLikeShortAlias(const QString& name) {
    // For example, "SETUP~12.EXE" has base "SETUP~12" (8 long) and a 3-letter extension, and the
    // "~1" in it gives true. "a~1.html" has a 4-letter extension and gives false.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot < 0 ? name : name.left(dot);
    const qsizetype ext = dot < 0 ? 0 : name.size() - dot - 1;
    if (base.isEmpty() || base.size() > 8 || ext > 3) return false;
    // The loop stops one short of the end, so a "~" as the base's last character never matches.
    for (qsizetype i = 0; i + 1 < base.size(); ++i)
        if (base[i] == u'~' && base[i + 1].isDigit()) return true;
    return false;
}

}  // namespace

ContainedPath containRelative(const QString& input, bool allowEmpty) {
    QString text = input;
    // Backslashes are turned first, so a UNC or rooted path written with backslashes is also
    // refused by the leading-separator check.
    text.replace(u'\\', u'/');
    if (text.isEmpty()) {
        if (allowEmpty) return ContainedPath{QStringList{}, {}};
        return refuse(QStringLiteral("empty path"));
    }
    if (text.startsWith(u'/')) return refuse(QStringLiteral("leading separator"));
    if (text.contains(u':')) return refuse(QStringLiteral("drive or stream form"));
    const QStringList parts = text.split(u'/');
    for (const QString& s : parts) {
        // An empty segment also catches a trailing "/" and doubled separators such as "a//b".
        if (s.isEmpty()) return refuse(QStringLiteral("empty segment"));
        if (s == u"." || s == u"..") return refuse(QStringLiteral("dot segment"));
        if (s.endsWith(u'.') || s.endsWith(u' '))
            return refuse(QStringLiteral("segment ends in a dot or space"));
        if (platform::winpath::isRefusedName(s.toStdU16String()))
            return refuse(QStringLiteral("name refused by Windows: ") + s);
        if (looksLikeShortAlias(s)) return refuse(QStringLiteral("short name alias: ") + s);
    }
    return ContainedPath{parts, {}};
}

ContainedPath containModRelativePath(const QString& modRelativePath) {
    if (modRelativePath.isEmpty()) return refuse(QStringLiteral("empty path"));
    // For example, "mods/dxgi/x" is cut at 4, leaving "/dxgi/x" and then "dxgi/x"; "mods" alone
    // leaves nothing, which is the install folder itself. Only one "/" is taken off, so "mods//x"
    // is refused for its leading separator.
    const qsizetype cut = modRelativePath.indexOf(u'/');
    QString rest = cut < 0 ? QString() : modRelativePath.mid(cut);
    if (rest.startsWith(u'/')) rest.remove(0, 1);
    return containRelative(rest, true);
}

bool isSingleSafeName(const QString& name) {
    if (name.contains(u'/') || name.contains(u'\\')) return false;
    const auto c = containRelative(name);
    return c.ok() && c.segments->size() == 1;
}

QString joinUnder(const QString& base, const QStringList& segments, qsizetype count) {
    QString out = base;
    // A negative count joins all the segments; a larger count is cut to the list's size.
    const qsizetype n = count < 0 ? segments.size() : std::min(count, segments.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (!out.endsWith(u'\\') && !out.endsWith(u'/')) out += u'\\';
        out += segments[i];
    }
    return out;
}

std::optional<QString> linkOnTheWay(const QString& base, const QStringList& segments) {
    auto& files = platform::filesApi();
    for (qsizetype i = 1; i <= segments.size(); ++i) {
        const QString path = joinUnder(base, segments, i);
        const std::uint32_t a = files.getFileAttributesW(path.toStdU16String().c_str());
        // A missing step means nothing below it exists, so no link can lie further down.
        if (a == platform::kINVALID_FILE_ATTRIBUTES) return std::nullopt;  // nothing below
        if (a & platform::kFILE_ATTRIBUTE_REPARSE_POINT) return path;
    }
    return std::nullopt;
}

QString targetKey(const QStringList& segments) {
    QStringList folded;
    for (const QString& s : segments)
        folded << QString::fromStdU16String(platform::winpath::folded(s.toStdU16String()));
    return folded.join(u'/');
}

QString canonicalPathText(QString path) {
    path.replace(u'/', u'\\');
    QString root;
    if (path.startsWith(QStringLiteral("\\\\"))) {
        root = QStringLiteral("\\\\");
        path = path.mid(2);
    } else if (path.size() >= 2 && path[1] == u':') {
        root = path.left(2) + u'\\';
        path = path.mid(2);
    } else if (path.startsWith(u'\\')) {
        root = QStringLiteral("\\");
    }
    QStringList kept;
    // For example, "C:/a/./b/../c" gives C:\a\c. A ".." with nothing kept before it is dropped, so
    // the text never climbs above its root.
    for (const QString& part : path.split(u'\\', Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept << part;
    }
    return root + kept.join(u'\\');
}

QString foldedPathText(const QString& path) {
    return QString::fromStdU16String(
        platform::winpath::folded(canonicalPathText(path).toStdU16String()));
}

std::optional<QStringList> segmentsBelow(const QString& path, const QString& base) {
    const QString fp = foldedPathText(path), fb = foldedPathText(base);
    if (fp == fb) return QStringList{};
    // The prefix ends in a separator, so C:\game2 is not taken as inside C:\game.
    const QString prefix = fb.endsWith(u'\\') ? fb : fb + u'\\';
    if (!fp.startsWith(prefix)) return std::nullopt;
    // The rest is cut from the unfolded text, so the segments keep their case. containRelative
    // still refuses names such as short aliases.
    const ContainedPath c = containRelative(canonicalPathText(path).mid(prefix.size()));
    if (!c.ok()) return std::nullopt;
    return c.segments;
}

}  // namespace tavrel
