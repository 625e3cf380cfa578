#pragma once

// What the launcher scanners share: the error that ends a scan, and a file test that raises
// it when the test itself fails (so an unreadable place is never taken for an absent one).

#include <QString>
#include <stdexcept>

#include "utils/file_utils.h"

namespace tavrel::scan {

// An error that ends the scan; caught by the scanner's own loop.
struct ScanError : std::runtime_error {
    explicit ScanError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Whether a file (or, with `folder`, a folder) is at the Windows-form path.
inline bool there(const QString& path, bool folder = false) {
    const FileCheck c = folder ? checkFolderExists(path) : checkFileExists(path);
    if (c.failed())
        throw ScanError(QStringLiteral("cannot test ") + path + QStringLiteral(", error ") +
                        QString::number(c.error));
    return c.exists();
}

}  // namespace tavrel::scan
