#pragma once

// The sample machine's road: a fresh sample machine made by the real tool, the backend
// stand-in as a child process on the tests' own port, and the fixture's private X server.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../runner/host_process_fixture.h"
#include "edition/flavors.h"
#include "manager/database/sp.h"
#include "platform/linux/machine.h"
#include "support/budget.h"

namespace tavrel::test::road {

using tavrel::host::testing::HostProcesses;
using tavrel::host::testing::kBin;
using tavrel::host::testing::readAll;
using tavrel::host::testing::waitFor;

class SampleRoad : public HostProcesses {
protected:
    void SetUp() override {
        HostProcesses::SetUp();
#ifdef TAVREL_SAMPLE_WINEPREFIX
        // The prefix the test run made once for the sample programs, as scripts/run does.
        ::setenv("WINEPREFIX", TAVREL_SAMPLE_WINEPREFIX, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        // Where Wine's server keeps its sockets for that prefix: every Wine process of the
        // road must agree on it.
        ::setenv("TMPDIR", TAVREL_SAMPLE_WINE_TMPDIR, 1);
#endif
        // The real apps read their assets beside them (the Plorix game list among them).
        for (const QString& edition : {QStringLiteral("lite"), QStringLiteral("full")})
            QFile::link(kBin + QStringLiteral("/bin/") + edition + QStringLiteral("/data/assets"),
                        dir.filePath(edition + QStringLiteral("/data/assets")));
    }

    // The real app libraries, their empty backend hosts pointing at the tests' port.
    QString appLibrary(const QString& edition) const override {
        return kBin + QStringLiteral("/test_apps/libtavrel_app_") + edition +
               QStringLiteral("_road.so");
    }

    QString machine() const { return dir.filePath(QStringLiteral("machine")); }

    // The sample machine as scripts/run makes it.
    void makeSampleMachine() {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kBin + QStringLiteral("/bin/tavrel_sample_machine"), {machine()});
        ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(60000)));
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }

    // The stand-in on the tests' port, trusted by the machine, with `extra` options; waits
    // until it listens.
    void startBackend(const QStringList& extra = {}) {
        backend = std::make_unique<QProcess>();
        backend->setProcessChannelMode(QProcess::MergedChannels);
        backend->setStandardOutputFile(dir.filePath(QStringLiteral("backend.log")));
        const QStringList args =
            QStringList{QStringLiteral("--port"),     QString::number(TAVREL_BACKEND_TEST_PORT),
                        QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("backend-data")),
                        QStringLiteral("--machine"),  machine()} +
            extra;
        backend->start(kBin + QStringLiteral("/bin/tavrel_backend"), args);
        ASSERT_TRUE(backend->waitForStarted(10000));
        const bool listening = waitFor(
            [this] {
                return backendLog().contains(QStringLiteral("listening on")) ||
                       backend->state() != QProcess::Running;
            },
            30000);
        ASSERT_TRUE(listening && backend->state() == QProcess::Running)
            << "the backend stand-in did not start:\n"
            << backendLog().toStdString();
    }
    QString backendLog() const { return readAll(dir.filePath(QStringLiteral("backend.log"))); }

    // Ends the stand-in as scripts/run does and returns its exit code.
    int stopBackend() {
        if (!backend || backend->state() == QProcess::NotRunning) return -1;
        backend->terminate();  // SIGTERM
        if (!backend->waitForFinished(tavrel::test::budgetMs(15000))) {
            backend->kill();
            backend->waitForFinished(tavrel::test::budgetMs(5000));
            return -2;
        }
        return backend->exitStatus() == QProcess::NormalExit ? backend->exitCode() : -3;
    }

    // The app's own folder on the machine: roaming \\ brand \\ the edition's title.
    QString supportDir(const QString& edition = QStringLiteral("lite")) const {
        const QString roaming = machine() + QStringLiteral("/drive_c/users/") +
                                QString::fromStdString(platform::linuxdev::linuxUserName()) +
                                QStringLiteral("/AppData/Roaming");
        const QString title = edition == QStringLiteral("lite") ? QStringLiteral("TavrelLite")
                                                                : QStringLiteral("3D Vantoria");
        for (const QString& brand : QDir(roaming).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QDir(roaming + u'/' + brand).exists(title))
                return roaming + u'/' + brand + u'/' + title;
        return roaming + QStringLiteral("/ulvex/") + title;
    }
    // The app's day logs, oldest first, as one text.
    QString dayLog(const QString& edition = QStringLiteral("lite")) const {
        QString text;
        QDirIterator it(supportDir(edition) + QStringLiteral("/log"),
                        {QStringLiteral("*.main.log")}, QDir::Files);
        QStringList files;
        while (it.hasNext()) files << it.next();
        files.sort();
        for (const QString& f : files) text += readAll(f);
        return text;
    }
    // The rows of a query on the app's database (absent values as "-"); none while it has
    // no database yet.
    std::vector<QStringList> dbRows(const QString& edition, const char* sql) const {
        std::vector<QStringList> out;
        std::string file;
        std::error_code ec;
        for (auto i = std::filesystem::recursive_directory_iterator(
                 supportDir(edition).toStdString(), ec);
             !ec && i != std::filesystem::recursive_directory_iterator(); i.increment(ec))
            if (i->path().extension() == ".sqlite") file = i->path().string();
        if (file.empty()) return out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    row << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t))
                              : QStringLiteral("-"));
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // Waits for `done` while `host` runs; false as soon as the host has ended.
    static bool whileRunning(QProcess* host, const std::function<bool()>& done, int ms) {
        bool ended = false;
        const bool held = waitFor(
            [&] {
                ended = host->state() != QProcess::Running;
                return ended || done();
            },
            ms);
        return held && !ended;
    }

    // What a failure message shows: whether the host still runs, its own standard output and
    // error, its day log and the stand-in's log.
    std::string why(const QString& edition, QProcess* host = nullptr) const {
        std::string state;
        if (host && host->state() == QProcess::NotRunning)
            state = "\n--- the " + edition.toStdString() + " host has ended (" +
                    (host->exitStatus() == QProcess::NormalExit
                         ? "exit code " + std::to_string(host->exitCode())
                         : std::string("crashed")) +
                    ")";
        return state + hostWords(edition) + "\n--- app day log (tail):\n" + tail(dayLog(edition)) +
               "\n--- backend log (tail):\n" + tail(backendLog(), 15);
    }

    // A picture of the whole X screen in the screenshots folder, for people to look at.
    void screenshot(const QString& name) {
        const QString folder = kBin + QStringLiteral("/test-screenshots");
        QDir().mkpath(folder);
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-display"), display, QStringLiteral("-window"),
                           QStringLiteral("root"), folder + QLatin1Char('/') + name});
    }

    // The full edition's agreement flag in its preference file, as accepting the dialog
    // leaves it (this program is built with the full edition's settings).
    bool acceptAgreement() const {
        const QString roaming = machine() + QStringLiteral("/drive_c/users/") +
                                QString::fromStdString(platform::linuxdev::linuxUserName()) +
                                QStringLiteral("/AppData/Roaming/") +
                                F::windowsRoamingBrandSubPath() + u'/' + F::selfWindowTitle();
        QDir().mkpath(roaming);
        QFile file(roaming + u'/' + QLatin1String(PreferenceStore::kFileName));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        nlohmann::ordered_json prefs;
        prefs[std::string(PreferenceStore::kKeyPrefix) + "_agreement_accepted"] = true;
        return file.write(QByteArray::fromStdString(prefs.dump())) > 0;
    }

    void TearDown() override {
        stopBackend();
        HostProcesses::TearDown();
    }

    std::unique_ptr<QProcess> backend;
};

}  // namespace tavrel::test::road
