#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manager/business/api_result.h"
#include "utils/log/xlog.h"

namespace tavrel {

// Expiry modes of the memory; only onInteraction is used, and nothing expires under it.
enum class ExpireMode { onInteraction, afterWrite, afterAccess };
QString toText(ExpireMode mode);  // "ExpireMode.onInteraction"

// A memory of the most recently added entries under a key of their own: at most `capacity`
// entries; adding a new key to a full memory drops the least recently added one.
template <typename Entry>
class LRUMemoryCache {
public:
    LRUMemoryCache(std::function<std::string(const Entry&)> keyOf, std::size_t capacity = 100,
                   ExpireMode mode = ExpireMode::onInteraction)
        : _keyOf(std::move(keyOf)), _capacity(capacity), _mode(mode) {}

    void add(Entry entry) {
        removeExpired();
        const std::string key = _keyOf(entry);
        auto it = _map.find(key);
        if (it == _map.end() && _map.size() >= _capacity && !_queue.empty()) {
            _map.erase(_queue.back());
            _queue.pop_back();
        }
        if (it != _map.end()) _queue.erase(it->second.position);
        _queue.push_front(key);
        _map.insert_or_assign(key, Wrapped{std::move(entry), _queue.begin()});
    }

    std::size_t size() const { return _map.size(); }
    // Keys, most recently added first.
    std::vector<std::string> keys() const { return {_queue.begin(), _queue.end()}; }
    const Entry* find(const std::string& key) const {
        const auto it = _map.find(key);
        return it == _map.end() ? nullptr : &it->second.entry;
    }
    ExpireMode expireMode() const { return _mode; }

private:
    // The wrapper of one entry (`LRUData`).
    struct Wrapped {
        Entry entry;
        std::list<std::string>::iterator position;
    };
    void removeExpired() {}  // onInteraction: entries never expire here

    std::function<std::string(const Entry&)> _keyOf;
    std::size_t _capacity;
    ExpireMode _mode;
    std::list<std::string> _queue;
    std::map<std::string, Wrapped> _map;
};

// The result of a fetch, filled when the fetch completes.
template <typename T>
struct PendingResult {
    std::optional<ApiResult<T>> result;
};

template <typename Req, typename T>
struct CacheResponse {
    Req request;
    std::shared_ptr<PendingResult<T>> pending;
};

class CacheRepoBase {
public:
    explicit CacheRepoBase(QString key_) : key(std::move(key_)) {}
    virtual ~CacheRepoBase() = default;
    virtual std::vector<std::string> recordedKeys() const = 0;
    const QString key;
};

// One backend operation's repository: its fetcher and the memory of what it fetched.
template <typename Req, typename T>
class CacheRepo : public CacheRepoBase {
public:
    using Fetcher = std::function<QCoro::Task<ApiResult<T>>(Req)>;

    CacheRepo(QString key_, Fetcher fetcher_)
        : CacheRepoBase(std::move(key_)),
          fetcher(std::move(fetcher_)),
          memory([](const CacheResponse<Req, T>& e) { return e.request.toJson().dump(); }) {}

    std::vector<std::string> recordedKeys() const override { return memory.keys(); }

    Fetcher fetcher;
    LRUMemoryCache<CacheResponse<Req, T>> memory;
};

// The path of the update manager's backend calls: one repository per operation, each with a
// memory of its recent requests. Every call is fetched; the memory only records. UI thread.
class CacheManager {
public:
    static CacheManager& getInstance();
    CacheManager() = default;  // the app uses getInstance(); tests make their own

    // Runs `fetcher` with `request` through the repository named `operationName` ("queryOTA")
    // and completes with its result, re-typed to U.
    template <typename U, typename Req, typename T>
    QCoro::Task<ApiResult<U>> getCacheResult(QString operationName,
                                             std::function<QCoro::Task<ApiResult<T>>(Req)> fetcher,
                                             Req request) {
        // Held by the frame: a clear() while the fetch runs does not take it away.
        const std::shared_ptr<CacheRepo<Req, T>> repo =
            repository<Req, T>(operationName, std::move(fetcher));
        const ApiResult<T> result = co_await getApiResponseData(repo, std::move(request));
        co_return result.template caseTo<U>();
    }
    template <typename Req, typename T>
    QCoro::Task<ApiResult<T>> getCacheResult(QString operationName,
                                             std::function<QCoro::Task<ApiResult<T>>(Req)> fetcher,
                                             Req request) {
        return getCacheResult<T, Req, T>(std::move(operationName), std::move(fetcher),
                                         std::move(request));
    }

    // Forgets every repository; fetches under way still deliver.
    void clear() {
        _repos.clear();
        ++_clearCount;
    }

    int clearCount() const { return _clearCount; }
    std::size_t repositoryCount() const { return _repos.size(); }
    // The request keys an operation's repository holds, most recent first.
    std::vector<std::string> recordedKeys(const QString& operationName) const {
        const auto it = _repos.find(operationName);
        return it == _repos.end() ? std::vector<std::string>{} : it->second->recordedKeys();
    }

private:
    template <typename Req, typename T>
    std::shared_ptr<CacheRepo<Req, T>> repository(
        const QString& key, std::function<QCoro::Task<ApiResult<T>>(Req)> fetcher) {
        auto& slot = _repos[key];
        auto repo = std::dynamic_pointer_cast<CacheRepo<Req, T>>(slot);
        if (!repo) {
            repo = std::make_shared<CacheRepo<Req, T>>(key, std::move(fetcher));
            slot = repo;
        }
        return repo;
    }

    template <typename Req, typename T>
    static QCoro::Task<ApiResult<T>> getApiResponseData(std::shared_ptr<CacheRepo<Req, T>> repo,
                                                        Req request) {
        TdLog::d(repo->key, QStringLiteral("getApiResponseData, forceFromNet true"));
        return newRequest(std::move(repo), std::move(request));
    }

    template <typename Req, typename T>
    static QCoro::Task<ApiResult<T>> newRequest(std::shared_ptr<CacheRepo<Req, T>> repo,
                                                Req request) {
        auto pending = std::make_shared<PendingResult<T>>();
        QCoro::Task<ApiResult<T>> fetch = repo->fetcher(request);
        repo->memory.add(CacheResponse<Req, T>{std::move(request), pending});
        ApiResult<T> result = co_await std::move(fetch);
        pending->result = result;
        co_return result;
    }

    std::map<QString, std::shared_ptr<CacheRepoBase>> _repos;
    int _clearCount = 0;
};

}  // namespace tavrel
