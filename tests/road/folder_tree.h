#pragma once

// What a game folder holds, compared before and after a road: every file and folder by its
// relative name with the SHA-256 of its contents.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <map>
#include <string>

namespace tavrel::test::road {

// Every file and folder under a folder: relative name -> SHA-256 of the contents ("/" for a
// folder).
inline std::map<QString, QByteArray> treeOf(const QString& root) {
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink()) {
            out[name] = "/";
            continue;
        }
        QFile f(path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        if (f.open(QIODevice::ReadOnly)) h.addData(&f);
        out[name] = h.result().toHex();
    }
    return out;
}

inline std::string listing(const std::map<QString, QByteArray>& tree) {
    std::string text;
    for (const auto& [name, hash] : tree)
        text += name.toStdString() + " " + hash.left(12).toStdString() + "\n";
    return text;
}

}  // namespace tavrel::test::road
