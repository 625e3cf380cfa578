#pragma once

// Small file questions asked through the Windows-path file layer, so a test can make any of
// them fail. Paths are Windows-form texts, used exactly as given.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace tavrel {

struct FileCheck {
    enum class State { exists, absent, failed };
    State state = State::absent;
    std::uint32_t error = 0;  // the Win32 code when the test failed

    bool exists() const { return state == State::exists; }
    bool failed() const { return state == State::failed; }
};

// Whether a file (not a folder) is at the Windows-form path. A missing file, folder or
// parent, or a name that cannot exist, is "absent"; any other error is "failed".
FileCheck checkFileExists(const QString& windowsPath);
// The same for a folder: a file at the path is "absent".
FileCheck checkFolderExists(const QString& windowsPath);

struct FolderEntry {
    QString path;  // the listed folder + "\" + the entry's name
    bool isFolder = false;
};

struct FolderListing {
    std::vector<FolderEntry> entries;  // in the order Windows gives, "." and ".." left out
    bool ok = false;
    std::uint32_t error = 0;  // the Win32 code when !ok
};

// The entries of a folder, not recursively. A missing folder fails like any other error.
FolderListing listFolder(const QString& windowsPath);

struct FileRead {
    QByteArray bytes;
    bool ok = false;
    bool absent = false;  // no file at the path (ok is false)
    std::uint32_t error = 0;
};

// The whole file.
FileRead readFileBytes(const QString& windowsPath);

struct TextRead {
    QString text;
    bool ok = false;
    bool absent = false;
    std::uint32_t error = 0;
};

// The whole file as UTF-8, a leading byte-order mark skipped.
TextRead readUtf8File(const QString& windowsPath);

// Writes the bytes as the whole file, replacing any file there. False with the Win32 code in
// `*error` when the file could not be opened or fully written.
bool writeFileReplacing(const QString& windowsPath, const QByteArray& bytes,
                        std::uint32_t* error = nullptr);

// The same, except that a file already holding exactly these bytes is left as it is (read,
// compared, not written): rewriting an unchanged file through truncation makes the file
// system flush it again on close, which made every repeated scan slower than the last.
bool writeFileIfChanged(const QString& windowsPath, const QByteArray& bytes,
                        std::uint32_t* error = nullptr);

}  // namespace tavrel
