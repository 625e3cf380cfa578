#pragma once

#include "manager/base_async_mgr.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrel {

// A stored value read with a getter of another type.
class PreferenceTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The key-value store behind SpUtil: one JSON object in one file. Each member's name is
// the key behind a fixed eight-character prefix; members without the prefix are not values
// of the store but are kept and written back unchanged. Every change rewrites the file
// through a temporary file in the same folder that then replaces the old one, so a crash
// in the middle of a write leaves the old or the new file, never a broken one.
class PreferenceStore {
public:
    static constexpr const char* kKeyPrefix = "tavrel::";
    static constexpr const char* kFileName = "preferences.json";

    // The process's store of the Windows-form file `path`: read once at the first request
    // and kept; a request that fails (unreadable file, invalid JSON) throws and is
    // forgotten, so the next request reads the file again. Content that is valid JSON but
    // not an object counts as empty.
    static PreferenceStore& instance(const QString& path);
    // A store of its own (not shared), read from `path`; throws as instance() does.
    static std::unique_ptr<PreferenceStore> open(const QString& path);

    const QString& path() const { return _path; }
    // The value under `key` (without the prefix), if any.
    const nlohmann::ordered_json* value(const std::string& key) const;
    // Changes the value in memory at once, then rewrites the file; false when the write
    // failed (the new value stays in memory).
    bool setValue(const std::string& key, nlohmann::ordered_json value);

    // Called after the temporary file is complete and before it replaces the old one.
    static void setBeforeReplaceHookForTesting(std::function<void()> hook);

private:
    explicit PreferenceStore(QString path) : _path(std::move(path)) {}
    bool write();

    QString _path;
    nlohmann::ordered_json _content = nlohmann::ordered_json::object();
    std::map<std::string, nlohmann::ordered_json> _values;
};

// Small user and state values kept across runs, in the preference store's file in the
// application-support folder. Getters read memory; setters change memory at once and
// complete when the file is written (true) or the write failed (false). Before the store
// is open every getter and setter throws UninitializedFieldError; a stored value of
// another type makes the getter throw PreferenceTypeError.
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

    // The Windows-form path of the store's file; nullopt without an application-support folder.
    static std::optional<QString> storeFilePath();

protected:
    QCoro::Task<> initInternal() override;
    QCoro::Task<> initError(std::exception_ptr error, QString stackTrace) override;

private:
    PreferenceStore& prefs() const;
    const nlohmann::ordered_json* stored(const QString& key) const;

    PreferenceStore* _prefs = nullptr;
};

}  // namespace tavrel
