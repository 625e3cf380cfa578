#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "manager/base_async_mgr.h"

namespace tavrel {

// The store's file could not be opened. `broken()`: it was read whole and is not JSON, so
// it can only be removed; otherwise it could not be read (held by another program, an I/O
// error) and is left as it is for the next start.
class PreferenceFileError : public std::runtime_error {
public:
    PreferenceFileError(QString path, bool broken, const std::string& what)
        : std::runtime_error(what), _path(std::move(path)), _broken(broken) {}
    const QString& path() const { return _path; }
    bool broken() const { return _broken; }

private:
    QString _path;
    bool _broken;
};

// The key-value store behind SpUtil: one JSON object in one file. Each member's name is
// the key behind a fixed eight-character prefix; members without the prefix are not values
// of the store but are kept and written back unchanged. Every change rewrites the file
// through a temporary file in the same folder that then replaces the old one, so a crash
// in the middle of a write leaves the old or the new file, never a broken one.
//
// The file is written on a worker, one write at a time and in the order of the changes: a
// write takes the whole content as it was at its change, so when changes come faster than
// the disk, the later write stands for the earlier ones too. Values are read and changed on
// one thread (the UI thread in the app).
class PreferenceStore {
public:
    ~PreferenceStore();  // waits for the writes of the changes made so far
    static constexpr const char* kKeyPrefix = "tavrel::";
    static constexpr const char* kFileName = "preferences.json";

    // The process's store of the Windows-form file `path`: read once at the first request
    // and kept; a request that fails (unreadable file, invalid JSON) throws
    // PreferenceFileError and is forgotten, so the next request reads the file again.
    // Content that is valid JSON but not an object counts as empty.
    static PreferenceStore& instance(const QString& path);
    // A store of its own (not shared), read from `path`; throws as instance() does.
    static std::unique_ptr<PreferenceStore> open(const QString& path);

    const QString& path() const { return _path; }
    // The value under `key` (without the prefix), if any.
    const nlohmann::ordered_json* value(const std::string& key) const;
    // Changes the value in memory at once, then waits until the file is rewritten; false
    // when the write failed (the new value stays in memory).
    bool setValue(const std::string& key, nlohmann::ordered_json value);
    // Changes the value in memory at once; the file is rewritten on the store's worker. The
    // future says whether a write that holds this change reached the disk.
    QFuture<bool> setValueInBackground(const std::string& key, nlohmann::ordered_json value);
    // Waits until every change made so far is written, or its write failed.
    void flush();
    // flush() of every store of the process's files (instance()): before the process ends.
    // Also run by the process's normal exit once a store has written.
    static void flushAll();

    // Called after the temporary file is complete and before it replaces the old one.
    static void setBeforeReplaceHookForTesting(std::function<void()> hook);

private:
    struct Writer;
    explicit PreferenceStore(QString path);
    bool write(const std::string& bytes) const;
    void drain();

    QString _path;
    nlohmann::ordered_json _content = nlohmann::ordered_json::object();
    std::map<std::string, nlohmann::ordered_json> _values;
    std::unique_ptr<Writer> _writer;
};

// Small user and state values kept across runs, in the preference store's file in the
// application-support folder. Getters read memory; setters change memory at once and
// complete when the file is written (true) or the write failed (false); the write runs on
// the store's worker, never on the caller's thread, so a caller that needs the value only
// in memory need not wait. Before the store
// is open every getter and setter throws UninitializedFieldError. A stored value of
// another type reads as absent (with one warning per key) and the next setter replaces it.
//
// A file that is not JSON is deleted and the store opens empty. A file that cannot be read
// at all is left alone: the store stays unopened for this run and reads it again at the
// next start, so a passing lock never costs the user's values.
class SpUtil : public BaseAsyncMgr {
public:
    static SpUtil& getInstance();
    SpUtil() = default;  // the app uses getInstance(); tests make their own

    QString className() const override { return QStringLiteral("SpUtil"); }

    QString getString(const QString& key, const QString& defaultValue) const;
    QCoro::Task<bool> setString(QString key, QString value);
    bool getBool(const QString& key) const;
    QCoro::Task<bool> setBool(QString key, bool value);
    std::int64_t getInt(const QString& key) const;
    QCoro::Task<bool> setInt(QString key, std::int64_t value);

protected:
    QCoro::Task<> initInternal() override;
    QCoro::Task<> initError(std::exception_ptr error, QString stackTrace) override;

private:
    PreferenceStore& prefs() const;
    // The value under `key` when it has the wanted type; nullptr (with a warning) otherwise.
    const nlohmann::ordered_json* stored(const QString& key, nlohmann::json::value_t type,
                                         const char* typeName) const;

    PreferenceStore* _prefs = nullptr;
    mutable std::set<std::string> _warnedKeys;
};

}  // namespace tavrel
