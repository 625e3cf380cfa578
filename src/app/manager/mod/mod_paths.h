#pragma once

// Containment of relative paths that come from outside (archive entries, catalogue paths,
// platform ids): a text either becomes a list of plain names below a folder, or is refused
// with a reason. Nothing here touches the disk but linkOnTheWay.

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrel {

struct ContainedPath {
    std::optional<QStringList> segments;  // none: refused
    QString reason;                       // why, when refused

    bool ok() const { return segments.has_value(); }
};

// "\" becomes "/". Refused: the empty text (unless `allowEmpty`, which gives no segments),
// a leading separator, drive forms, UNC and device paths, any ":", empty, "." and ".."
// segments, segments ending in a dot or a space, names Windows refuses, and names in 8.3
// form with "~" and a digit (they may be another name's short alias).
ContainedPath containRelative(const QString& text, bool allowEmpty = false);

// The folder below the install folder that a mod record names: its first "/"-segment taken
// off, then one leading "/"; an empty rest is the install folder itself (no segments).
ContainedPath containModRelativePath(const QString& modRelativePath);

// A single plain name (a platform game id or a file name in a cache path).
bool isSingleSafeName(const QString& name);

// `base` joined with the segments by "\".
QString joinUnder(const QString& base, const QStringList& segments, qsizetype count = -1);

// The first existing folder or file from base + segments[0] down to the full path that is a
// link; none when there is no link on the way. `base` itself is not looked at.
std::optional<QString> linkOnTheWay(const QString& base, const QStringList& segments);

// The key under which Windows sees two relative paths as one.
QString targetKey(const QStringList& segments);

// One spelling of a path as text: either separator, repeated separators, "." and ".." all
// give the same text. A record's own paths are compared this way with each other; which
// folder a path leads to is the folder identity's to say, never this text's.
QString canonicalPathText(QString path);
// The canonical text with its case folded as Windows compares names.
QString foldedPathText(const QString& path);
// The plain names that lead from `base` to `path` as texts: empty when they are one, none
// when `path` is not spelled inside `base`.
std::optional<QStringList> segmentsBelow(const QString& path, const QString& base);

}  // namespace tavrel
