/*
 * Keeps the folder of the app's own files in a mutex-guarded static string and reads text assets
 * from it with Qt's file classes.
 */
#include "manager/local_apps/app_assets.h"

#include <QDir>
#include <QFile>
#include <mutex>

namespace tavrel::AppAssets {

namespace {
std::mutex lock;
QString& current() {
    static QString f;
    return f;
}
}  // namespace

void setFolder(const QString& nativeFolder) {
    std::lock_guard g(lock);
    current() = nativeFolder;
}

QString folder() {
    std::lock_guard g(lock);
    return current();
}

std::optional<QString> readText(const QString& name) {
    // The folder is copied under the lock and the file read outside it, so a setFolder during a
    // read affects only later reads.
    const QString dir = folder();
    if (dir.isEmpty()) return std::nullopt;
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read error after a successful open yields nullopt rather than partial text.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

}  // namespace tavrel::AppAssets
