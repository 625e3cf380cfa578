#include "manager/database/sp.h"
#include "utils/qt_text.h"

#include "edition/flavors.h"
#include "manager/database/database_mgr.h"
#include "platform/seam/files.h"
#include "utils/app_paths.h"
#include "utils/log/xlog.h"
#include "utils/windows_api.h"

#include <mutex>
#include <vector>

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("SpUtil");
const QString kStoreTag = QStringLiteral("PreferenceStore");


std::mutex& hookLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& beforeReplaceHook() {
    static auto* h = new std::function<void()>;
    return *h;
}

class StoreReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file; nullopt when there is none; throws when it is there but cannot be read.
std::optional<std::string> readWholeFile(const QString& path) {
    auto& files = platform::filesApi();
    const platform::Handle h =
        files.createFileW(u16(path), platform::kGENERIC_READ, platform::kFILE_SHARE_READ, platform::kOPEN_EXISTING, 0);
    if (h == platform::kINVALID_FILE_HANDLE) {
        const auto e = files.getLastError();
        if (e == std::uint32_t(platform::kERROR_FILE_NOT_FOUND) || e == std::uint32_t(platform::kERROR_PATH_NOT_FOUND))
            return std::nullopt;
        throw StoreReadError("cannot open " + path.toStdString() + ", error " + std::to_string(e));
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        std::uint32_t read = 0;
        if (!files.readFile(h, buffer.data(), std::uint32_t(buffer.size()), &read)) {
            ok = false;
            break;
        }
        if (read == 0) break;
        text.append(buffer.data(), read);
    }
    files.closeHandle(h);
    if (!ok) throw StoreReadError("cannot read " + path.toStdString());
    return text;
}

std::string prefixed(const std::string& key) { return PreferenceStore::kKeyPrefix + key; }

const char* typeName(const nlohmann::ordered_json& v) { return v.type_name(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// PreferenceStore

std::unique_ptr<PreferenceStore> PreferenceStore::open(const QString& path) {
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(path));
    const auto text = readWholeFile(path);
    if (!text || text->empty()) return store;
    auto content = nlohmann::ordered_json::parse(*text);  // throws on invalid JSON
    if (!content.is_object()) return store;
    const std::string prefix = kKeyPrefix;
    for (auto it = content.begin(); it != content.end(); ++it) {
        if (it.key().size() >= prefix.size() && it.key().compare(0, prefix.size(), prefix) == 0)
            store->_values[it.key().substr(prefix.size())] = it.value();
    }
    store->_content = std::move(content);
    return store;
}

PreferenceStore& PreferenceStore::instance(const QString& path) {
    static auto* lock = new std::mutex;
    static auto* stores = new std::map<QString, std::unique_ptr<PreferenceStore>>;
    // Keyed by the file the text names, so another machine is another store.
    const QString file = nativePath(path).value_or(path);
    std::lock_guard g(*lock);
    if (const auto it = stores->find(file); it != stores->end()) return *it->second;
    auto store = open(path);  // a failure leaves nothing behind
    return *stores->emplace(file, std::move(store)).first->second;
}

const nlohmann::ordered_json* PreferenceStore::value(const std::string& key) const {
    const auto it = _values.find(key);
    return it == _values.end() ? nullptr : &it->second;
}

bool PreferenceStore::setValue(const std::string& key, nlohmann::ordered_json value) {
    _values[key] = value;
    _content[prefixed(key)] = std::move(value);
    return write();
}

void PreferenceStore::setBeforeReplaceHookForTesting(std::function<void()> hook) {
    std::lock_guard g(hookLock());
    beforeReplaceHook() = std::move(hook);
}

bool PreferenceStore::write() {
    auto& files = platform::filesApi();
    const auto report = [&](const QString& what) {
        TdLog::d(kStoreTag, what + QStringLiteral(" ") + _path + QStringLiteral(", error ") +
                                QString::number(files.getLastError()));
        return false;
    };
    const auto cut = _path.lastIndexOf(QLatin1Char('\\'));
    if (cut > 0) {
        const QString folder = _path.left(cut);
        const auto attributes = files.getFileAttributesW(u16(folder));
        if (attributes == platform::kINVALID_FILE_ATTRIBUTES || !(attributes & platform::kFILE_ATTRIBUTE_DIRECTORY)) {
            const auto rc = files.shCreateDirectoryExW(0, u16(folder));
            if (rc != platform::kERROR_SUCCESS && rc != platform::kERROR_ALREADY_EXISTS) {
                TdLog::d(kStoreTag, QStringLiteral("cannot create the folder of ") + _path +
                                        QStringLiteral(", error ") + QString::number(rc));
                return false;
            }
        }
    }
    const std::string bytes = _content.dump();
    const QString temporary = _path + QStringLiteral(".tmp");
    const platform::Handle h =
        files.createFileW(u16(temporary), platform::kGENERIC_WRITE, 0, platform::kCREATE_ALWAYS, 0);
    if (h == platform::kINVALID_FILE_HANDLE) return report(QStringLiteral("cannot create"));
    std::uint32_t written = 0;
    bool ok = files.writeFile(h, bytes.data(), std::uint32_t(bytes.size()), &written) && written == bytes.size();
    ok = ok && files.flushFileBuffers(h);
    if (!ok) report(QStringLiteral("cannot write"));
    files.closeHandle(h);
    if (!ok) {
        files.deleteFileW(u16(temporary));
        return false;
    }
    {
        std::function<void()> hook;
        {
            std::lock_guard g(hookLock());
            hook = beforeReplaceHook();
        }
        if (hook) hook();
    }
    if (!files.moveFileExW(u16(temporary), u16(_path),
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

std::optional<QString> SpUtil::storeFilePath() {
    const auto dir = applicationSupportDir();
    if (!dir) return std::nullopt;
    return *dir + QLatin1Char('\\') + QString::fromLatin1(PreferenceStore::kFileName);
}

QCoro::Task<> SpUtil::initInternal() {
    const auto path = storeFilePath();
    if (!path) throw StoreReadError("no application-support folder for the preference store");
    _prefs = &PreferenceStore::instance(*path);
    co_return;
}

QCoro::Task<> SpUtil::initError(std::exception_ptr error, QString stackTrace) {
    co_await BaseAsyncMgr::initError(error, stackTrace);
    const QString path = WindowsAPI::getAppDataRoamingPath() + QLatin1Char('\\') + F::windowsRoamingBrandSubPath() +
                         QLatin1Char('\\') + F::selfWindowTitle() + QLatin1Char('\\') +
                         QString::fromLatin1(PreferenceStore::kFileName);
    TdLog::d(kTag, QStringLiteral("to delete spFile ") + path);
    auto& files = platform::filesApi();
    if (!files.deleteFileW(u16(path))) {
        TdLog::w(kTag, QStringLiteral("delete ") + path + QStringLiteral(" error"),
                 LogError(QStringLiteral("Win32 error ") + QString::number(files.getLastError())));
    }
    co_await initInternal();
}

PreferenceStore& SpUtil::prefs() const {
    if (!_prefs) throw UninitializedFieldError("SpUtil._prefs has not been initialized");
    return *_prefs;
}

const nlohmann::ordered_json* SpUtil::stored(const QString& key) const { return prefs().value(key.toStdString()); }

QString SpUtil::getString(const QString& key, const QString& defaultValue) const {
    const auto* v = stored(key);
    if (!v) return defaultValue;
    if (!v->is_string())
        throw PreferenceTypeError(std::string("type '") + typeName(*v) + "' is not a subtype of type 'String'");
    return QString::fromStdString(v->get<std::string>());
}

bool SpUtil::getBool(const QString& key) const {
    const auto* v = stored(key);
    if (!v) return false;
    if (!v->is_boolean())
        throw PreferenceTypeError(std::string("type '") + typeName(*v) + "' is not a subtype of type 'bool'");
    return v->get<bool>();
}

std::int64_t SpUtil::getInt(const QString& key) const {
    const auto* v = stored(key);
    if (!v) return 0;
    if (!v->is_number_integer())
        throw PreferenceTypeError(std::string("type '") + typeName(*v) + "' is not a subtype of type 'int'");
    return v->get<std::int64_t>();
}

QCoro::Task<bool> SpUtil::setString(QString key, QString value) {
    co_return prefs().setValue(key.toStdString(), value.toStdString());
}

QCoro::Task<bool> SpUtil::setBool(QString key, bool value) {
    co_return prefs().setValue(key.toStdString(), value);
}

QCoro::Task<bool> SpUtil::setInt(QString key, std::int64_t value) {
    co_return prefs().setValue(key.toStdString(), value);
}

}  // namespace tavrel
