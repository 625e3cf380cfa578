/*
 * Keeps a process-wide set of deleted files, each stored as its install folder's identity, its
 * parent folder's identity and its folded name. add and contains both reduce a path to that place
 * through placeOf, and forgetUnder drops every entry of one install folder. One mutex guards each
 * access to the set.
 */
#include "manager/mod/deleted_this_run.h"

#include <QMutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/path/win_path.h"

namespace tavrel::deletedThisRun {

namespace {

struct Deleted {
    FolderIdentity installFolder;
    FolderIdentity folder;  // the one it was in
    std::u16string name;    // folded: one folder holds one file of a name as Windows compares
    auto operator<=>(const Deleted&) const = default;
};

// The folder a file is in and its name there.
std::optional<std::pair<FolderIdentity, std::u16string>> placeOf(const QString& path) {
    QString text = path;
    text.replace(u'/', u'\\');
    const qsizetype cut = text.lastIndexOf(u'\\');
    // A path with no separator, or one only at its start, has no parent folder to identify, so it
    // is never recorded or matched.
    if (cut <= 0) return std::nullopt;
    const FolderIdentityRead folder = folderIdentityOf(text.left(cut));
    if (!folder.identity) return std::nullopt;
    std::u16string name = platform::winpath::folded(text.mid(cut + 1).toStdU16String());
    return std::make_pair(*folder.identity, std::move(name));
}

QMutex& lock() {
    static QMutex m;
    return m;
}
std::set<Deleted>& all() {
    static auto* s = new std::set<Deleted>;
    return *s;
}

}  // namespace

void add(const QString& path, const FolderIdentity& installFolder) {
    const auto place = placeOf(path);
    if (!place) return;
    QMutexLocker hold(&lock());
    all().insert({installFolder, place->first, place->second});
}

bool contains(const QString& path) {
    const auto place = placeOf(path);
    if (!place) return false;
    QMutexLocker hold(&lock());
    // The install folder plays no part in the match, so a linear scan compares parent folder and
    // name alone.
    for (const Deleted& d : all())
        if (d.folder == place->first && d.name == place->second) return true;
    return false;
}

void forgetUnder(const FolderIdentity& installFolder) {
    QMutexLocker hold(&lock());
    std::erase_if(all(), [&](const Deleted& d) { return d.installFolder == installFolder; });
}

}  // namespace tavrel::deletedThisRun
