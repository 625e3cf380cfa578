/*
 * Implements the preference store and SpUtil on top of it. PreferenceStore::open reads the whole
 * file, parses it as JSON, and keeps the prefixed members in _values and the full object in
 * _content. setValueInBackground changes both, serialises _content and hands that text to the
 * Writer, which a worker empties in drain(); write() puts it through a temporary file that then
 * replaces the real one. instance() caches one store per native file path in a map that is never
 * destroyed, and flushAll waits on each of them. SpUtil opens its store in initInternal and, on a
 * broken file, deletes the file and opens again.
 */
#include "manager/database/sp.h"

#include <QCoroFuture>
#include <QPromise>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "manager/database/database_mgr.h"
#include "platform/seam/files.h"
#include "utils/app_paths.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"
#include "utils/qt_text.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("SpUtil");
const QString kStoreTag = QStringLiteral("PreferenceStore");

// The hook lock, the hook and the store map are heap objects that are never deleted, so they stay
// usable during static destruction and in the atexit handler that runs flushAll.
std::mutex& hookLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& beforeReplaceHook() {
    static auto* h = new std::function<void()>;
    return *h;
}

// The whole file; nullopt when there is none; throws when it is there but cannot be read.
std::optional<std::string> readWholeFile(const QString& path) {
    // Errors built here are never marked broken: the file exists but could not be opened or read,
    // so SpUtil::initError leaves it in place.
    const auto unreadable = [&](const char* what, std::uint32_t error) {
        return PreferenceFileError(
            path, false,
            std::string(what) + path.toStdString() + ", error " + std::to_string(error));
    };
    auto& files = platform::filesApi();
    const platform::Handle h =
        files.createFileW(u16(path), platform::kGENERIC_READ, platform::kFILE_SHARE_READ,
                          platform::kOPEN_EXISTING, 0);
    // A missing file or a missing folder means there is no content, and open() returns an empty
    // store.
    if (h == platform::kINVALID_FILE_HANDLE) {
        const auto e = files.getLastError();
        if (e == std::uint32_t(platform::kERROR_FILE_NOT_FOUND) ||
            e == std::uint32_t(platform::kERROR_PATH_NOT_FOUND))
            return std::nullopt;
        throw unreadable("cannot open ", e);
    }
    std::string text;
    // The file is read in 64 KiB chunks until a read returns zero bytes. A failed read ends the
    // loop, but the handle is still closed before the throw.
    std::vector<char> buffer(64 * 1024);
    std::uint32_t error = 0;
    for (;;) {
        std::uint32_t read = 0;
        if (!files.readFile(h, buffer.data(), std::uint32_t(buffer.size()), &read)) {
            error = files.getLastError();
            break;
        }
        if (read == 0) break;
        text.append(buffer.data(), read);
    }
    files.closeHandle(h);
    if (error) throw unreadable("cannot read ", error);
    return text;
}

// Gives the member name as it appears in the file; for example, key "theme" becomes
// "tavrel::theme".
std::string prefixed(const std::string& key) { return PreferenceStore::kKeyPrefix + key; }

std::mutex& storesLock() {
    static auto* m = new std::mutex;
    return *m;
}
// The process's stores by the file they stand for; never destroyed, as the stores in it.
std::map<QString, std::unique_ptr<PreferenceStore>>& stores() {
    static auto* s = new std::map<QString, std::unique_ptr<PreferenceStore>>;
    return *s;
}

}  // namespace

// The writes waiting for the worker. Only the newest content waits: it holds every change
// before it, so the changes it stands for share its write and its outcome.
struct PreferenceStore::Writer {
    std::mutex lock;
    std::condition_variable idle;
    std::optional<std::string> pending;                    // the content to write next
    std::vector<std::shared_ptr<QPromise<bool>>> waiting;  // the changes `pending` holds
    bool draining = false;                                 // a worker is writing, or about to
};

PreferenceStore::PreferenceStore(QString path)
    : _path(std::move(path)), _writer(std::make_unique<Writer>()) {}

PreferenceStore::~PreferenceStore() { flush(); }

void PreferenceStore::flush() {
    // Returns at once when no worker is draining; otherwise it waits for drain() to clear the flag
    // and notify.
    std::unique_lock g(_writer->lock);
    _writer->idle.wait(g, [this] { return !_writer->draining; });
}

void PreferenceStore::flushAll() {
    // Pointers are collected under storesLock, and the slow flushes then run without holding it.
    // Stores are never removed from the map, so the pointers stay valid.
    std::vector<PreferenceStore*> all;
    {
        std::lock_guard g(storesLock());
        for (const auto& [file, store] : stores()) all.push_back(store.get());
    }
    for (PreferenceStore* store : all) store->flush();
}

// ---------------------------------------------------------------------------------------------
// PreferenceStore

std::unique_ptr<PreferenceStore> PreferenceStore::open(const QString& path) {
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(path));
    const auto text = readWholeFile(path);
    // A missing or empty file gives an empty store, and nothing is parsed.
    if (!text || text->empty()) return store;
    nlohmann::ordered_json content;
    try {
        content = nlohmann::ordered_json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        // Only a parse failure is marked broken, and SpUtil deletes the file only in that case.
        throw PreferenceFileError(path, true, e.what());
    }
    // Valid JSON that is not an object leaves _content as an empty object, so the first write
    // replaces the file with an object.
    if (!content.is_object()) return store;
    const std::string prefix = kKeyPrefix;
    for (auto it = content.begin(); it != content.end(); ++it) {
        // Only members that start with the prefix become values, with the prefix stripped
        // ("tavrel::theme" becomes "theme"). Every other member stays in _content only and is
        // written back unchanged.
        if (it.key().size() >= prefix.size() && it.key().compare(0, prefix.size(), prefix) == 0)
            store->_values[it.key().substr(prefix.size())] = it.value();
    }
    store->_content = std::move(content);
    return store;
}

PreferenceStore& PreferenceStore::instance(const QString& path) {
    // Keyed by the file the text names, so another machine is another store.
    const QString file = nativePath(path).value_or(path);
    std::lock_guard g(storesLock());
    if (const auto it = stores().find(file); it != stores().end()) return *it->second;
    // open runs under storesLock, so two threads cannot both read the same file. If it throws,
    // nothing is stored, and the next call reads the file again.
    auto store = open(path);  // a failure leaves nothing behind
    return *stores().emplace(file, std::move(store)).first->second;
}

const nlohmann::ordered_json* PreferenceStore::value(const std::string& key) const {
    const auto it = _values.find(key);
    return it == _values.end() ? nullptr : &it->second;
}

bool PreferenceStore::setValue(const std::string& key, nlohmann::ordered_json value) {
    // Blocks the calling thread until the worker has finished the write that holds this change.
    QFuture<bool> written = setValueInBackground(key, std::move(value));
    written.waitForFinished();
    return written.result();
}

QFuture<bool> PreferenceStore::setValueInBackground(const std::string& key,
                                                    nlohmann::ordered_json value) {
    // Memory changes before any write is queued, so getters see the new value even if the write
    // later fails.
    _values[key] = value;
    _content[prefixed(key)] = std::move(value);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    // The whole object is dumped on the caller's thread, so every pending entry is a complete file
    // snapshot.
    std::string bytes = _content.dump();  // a few KB: the file's text as of this change
    bool start = false;
    {
        std::lock_guard g(_writer->lock);
        // This replaces an older snapshot that is not written yet. Its promises stay in `waiting`
        // and receive this write's outcome.
        _writer->pending = std::move(bytes);
        _writer->waiting.push_back(std::move(promise));
        // Only the change that finds no worker draining starts one. Later changes are picked up by
        // the running drain loop.
        start = !std::exchange(_writer->draining, true);
    }
    if (start) {
        // A process that ends by exit() still writes what it changed last.
        static const bool atExit = [] { return std::atexit([] { flushAll(); }) == 0; }();
        (void)atExit;
        detail::startWorker(
            QStringLiteral("preferences"), [this] { drain(); }, [] {});
    }
    return future;
}

// On the worker: the waiting content, one write after the other, until none is left.
void PreferenceStore::drain() {
    std::unique_lock g(_writer->lock);
    // The lock is released during each write, so changes can queue meanwhile. The loop runs until
    // no snapshot is left.
    while (_writer->pending) {
        const std::string bytes = std::move(*_writer->pending);
        _writer->pending.reset();
        // Only the promises of the snapshot being written are taken here. Promises added during
        // the write go with the next snapshot.
        const std::vector<std::shared_ptr<QPromise<bool>>> done = std::move(_writer->waiting);
        _writer->waiting.clear();
        g.unlock();
        const bool ok = write(bytes);
        for (const auto& p : done) {
            p->addResult(ok);
            p->finish();
        }
        g.lock();
    }
    // The flag is cleared under the same lock that setValueInBackground checks. A change that
    // arrives after the loop sees it false and starts a new worker, so no change is left
    // unwritten.
    _writer->draining = false;
    // Told under the lock: a store that flushes in its destructor goes once it hears this.
    _writer->idle.notify_all();
}

void PreferenceStore::setBeforeReplaceHookForTesting(std::function<void()> hook) {
    std::lock_guard g(hookLock());
    beforeReplaceHook() = std::move(hook);
}

bool PreferenceStore::write(const std::string& bytes) const {
    auto& files = platform::filesApi();
    const auto report = [&](const QString& what) {
        TdLog::d(kStoreTag, what + QStringLiteral(" ") + _path + QStringLiteral(", error ") +
                                QString::number(files.getLastError()));
        return false;
    };
    // The folder is the part before the last backslash. It is created when missing, and a
    // concurrent creation (already exists) counts as success.
    const auto cut = _path.lastIndexOf(QLatin1Char('\\'));
    if (cut > 0) {
        const QString folder = _path.left(cut);
        const auto attributes = files.getFileAttributesW(u16(folder));
        if (attributes == platform::kINVALID_FILE_ATTRIBUTES ||
            !(attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) {
            const auto rc = files.shCreateDirectoryExW(0, u16(folder));
            if (rc != platform::kERROR_SUCCESS && rc != platform::kERROR_ALREADY_EXISTS) {
                TdLog::d(kStoreTag, QStringLiteral("cannot create the folder of ") + _path +
                                        QStringLiteral(", error ") + QString::number(rc));
                return false;
            }
        }
    }
    // The temporary file sits in the same folder. CREATE_ALWAYS truncates any leftover from an
    // earlier failed write.
    const QString temporary = _path + QStringLiteral(".tmp");
    const platform::Handle h =
        files.createFileW(u16(temporary), platform::kGENERIC_WRITE, 0, platform::kCREATE_ALWAYS, 0);
    if (h == platform::kINVALID_FILE_HANDLE) return report(QStringLiteral("cannot create"));
    std::uint32_t written = 0;
    bool ok = files.writeFile(h, bytes.data(), std::uint32_t(bytes.size()), &written) &&
              written == bytes.size();
    // Flushing before the replace puts the new bytes on disk before they take the old file's
    // place.
    ok = ok && files.flushFileBuffers(h);
    if (!ok) report(QStringLiteral("cannot write"));
    files.closeHandle(h);
    if (!ok) {
        files.deleteFileW(u16(temporary));
        return false;
    }
    {
        // The hook is copied under the lock and called outside it, so a blocking test hook does
        // not hold hookLock.
        std::function<void()> hook;
        {
            std::lock_guard g(hookLock());
            hook = beforeReplaceHook();
        }
        if (hook) hook();
    }
    // On failure the old file stays as it was and the temporary file is removed.
    if (!files.moveFileExW(
            u16(temporary), u16(_path),
            platform::kMOVEFILE_REPLACE_EXISTING | platform::kMOVEFILE_WRITE_THROUGH)) {
        report(QStringLiteral("cannot replace"));
        files.deleteFileW(u16(temporary));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// SpUtil

SpUtil& SpUtil::getInstance() {
    static auto* instance = new SpUtil();  // never destroyed
    return *instance;
}

// If the folder is missing this throws. If the file cannot be opened, instance throws
// PreferenceFileError. Both reach initError with _prefs still null.
QCoro::Task<> SpUtil::initInternal() {
    // The file the store reads is the one a broken file's removal deletes: both come from
    // the error's path, so they cannot differ whatever names the host carries.
    const auto dir = applicationSupportDir();
    if (!dir) throw std::runtime_error("no application-support folder for the preference store");
    _prefs = &PreferenceStore::instance(*dir + QLatin1Char('\\') +
                                        QString::fromLatin1(PreferenceStore::kFileName));
    co_return;
}

// A file that could not be read is kept and _prefs stays unset for this run. Other errors delete
// nothing. A broken file is deleted and initInternal runs again. If the delete fails, that retry
// reads the same broken file and throws out of initError.
QCoro::Task<> SpUtil::initError(std::exception_ptr error, QString stackTrace) {
    co_await BaseAsyncMgr::initError(error, stackTrace);
    QString path;
    try {
        std::rethrow_exception(error);
    } catch (const PreferenceFileError& e) {
        if (!e.broken()) {
            TdLog::w(kTag, QStringLiteral("keep spFile ") + e.path() +
                               QStringLiteral(", it is read again at the next start"));
            co_return;
        }
        path = e.path();
    } catch (...) {
        co_return;  // no file was read: nothing to delete
    }
    TdLog::d(kTag, QStringLiteral("to delete spFile ") + path);
    auto& files = platform::filesApi();
    if (!files.deleteFileW(u16(path))) {
        TdLog::w(kTag, QStringLiteral("delete ") + path + QStringLiteral(" error"),
                 LogError(QStringLiteral("Win32 error ") + QString::number(files.getLastError())));
    }
    co_await initInternal();
}

PreferenceStore& SpUtil::prefs() const {
    // Every getter and setter goes through here, so all of them throw until initialisation
    // succeeds.
    if (!_prefs) throw UninitializedFieldError("SpUtil._prefs has not been initialized");
    return *_prefs;
}

const nlohmann::ordered_json* SpUtil::stored(const QString& key, nlohmann::json::value_t type,
                                             const char* typeName) const {
    const std::string name = key.toStdString();
    const auto* v = prefs().value(name);
    if (!v) return nullptr;
    // Integers written by other programs may come back unsigned.
    const bool matches =
        v->type() == type || (type == nlohmann::json::value_t::number_integer &&
                              v->is_number_unsigned() && v->get<std::uint64_t>() <= INT64_MAX);
    if (matches) return v;
    // insert reports true only the first time, so each key warns once per SpUtil. The set is
    // mutable because the getters are const.
    if (_warnedKeys.insert(name).second) {
        TdLog::w(kTag, QStringLiteral("value of ") + key + QStringLiteral(" is a ") +
                           QString::fromLatin1(v->type_name()) + QStringLiteral(", not a ") +
                           QString::fromLatin1(typeName) +
                           QStringLiteral(": read as absent until it is set again"));
    }
    return nullptr;
}

QString SpUtil::getString(const QString& key, const QString& defaultValue) const {
    const auto* v = stored(key, nlohmann::json::value_t::string, "string");
    return v ? QString::fromStdString(v->get<std::string>()) : defaultValue;
}

bool SpUtil::getBool(const QString& key) const {
    const auto* v = stored(key, nlohmann::json::value_t::boolean, "bool");
    // An absent or mistyped bool reads as false, an int as 0, and a string as the caller's
    // default.
    return v ? v->get<bool>() : false;
}

std::int64_t SpUtil::getInt(const QString& key) const {
    const auto* v = stored(key, nlohmann::json::value_t::number_integer, "int");
    return v ? v->get<std::int64_t>() : 0;
}

QCoro::Task<bool> SpUtil::setString(QString key, QString value) {
    // The key and value are converted to std::string (UTF-8). The result is true once a write
    // holding this change reaches the disk, and false if that write failed.
    co_return co_await prefs().setValueInBackground(key.toStdString(), value.toStdString());
}

QCoro::Task<bool> SpUtil::setBool(QString key, bool value) {
    co_return co_await prefs().setValueInBackground(key.toStdString(), value);
}

QCoro::Task<bool> SpUtil::setInt(QString key, std::int64_t value) {
    co_return co_await prefs().setValueInBackground(key.toStdString(), value);
}

}  // namespace tavrel
