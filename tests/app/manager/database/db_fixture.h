#pragma once

#include "manager/database/object_database.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace tavrel::test {

// A fresh folder per test for the database files, and helpers to reach the file with a
// connection of its own (as an older version or a damaged disk would leave it).
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }

    QString folder() const { return _dir.path(); }
    QString dbFile() const { return ObjectDatabase::filePath(folder()); }

    std::unique_ptr<ObjectDatabase> openDb(const ObjectDatabaseOptions& options = {}) {
        return ObjectDatabase::open(folder(), options);
    }

    // Raw SQL on the file, outside the object database.
    void rawExec(const char* sql) {
        auto conn = SqliteConnection::open(dbFile());
        conn.exec(sql);
    }

    QStringList filesInFolder() const {
        return QDir(folder()).entryList(QDir::Files, QDir::Name);
    }

    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir _dir;
};

}  // namespace tavrel::test
