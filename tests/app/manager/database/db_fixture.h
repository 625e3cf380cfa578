#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <filesystem>
#include <memory>

#include "manager/database/object_database.h"
#include "support/machine_fixture.h"

namespace tavrel::test {

// A fresh machine per test with the database folder C:\db, and helpers to reach the file
// natively with a connection of its own (as an older version or a damaged disk would leave
// it).
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder().toStdString()); }

    // The folder the database opens in, as the app names it.
    static QString winFolder() { return QStringLiteral("C:\\db"); }
    // The same folder on this system.
    QString folder() const { return QString::fromStdString(machine.driveC() + "/db"); }
    QString dbFile() const { return QDir(folder()).filePath(QStringLiteral("default.sqlite")); }

    std::unique_ptr<ObjectDatabase> openDb(const ObjectDatabaseOptions& options = {}) {
        return ObjectDatabase::open(winFolder(), options);
    }

    // Raw SQL on the file, outside the object database.
    void rawExec(const char* sql) {
        auto conn = SqliteConnection::open(dbFile());
        conn.exec(sql);
    }

    QStringList filesInFolder() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }

    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    MachineBuilder machine;
};

}  // namespace tavrel::test
