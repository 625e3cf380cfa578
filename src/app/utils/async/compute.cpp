#include "utils/async/compute.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "platform/seam/hand_over.h"

namespace tavrel {

namespace {

std::atomic<int> gInFlight{0};

// A job reaches its pool thread through the pool's queue and its completion the UI thread
// through the event queue, both marked (platform/seam/hand_over.h). The same holds for the
// pool's join: a job marks the pool when it is done, and whoever waits for the pool takes
// that over once the wait returns.

// An idle thread stays this long for the next job. A thread started for every call is
// expensive beyond its start: the allocator gives a new thread memory of its own, so a worker
// that builds a large structure touched its pages for the first time on every call, and the
// next call did the same on another thread's memory. A thread that stays takes on the next job
// with its memory already in place.
constexpr int kKeepIdleMs = 60 * 1000;

// The pools that end with the application object, and whether its destruction is hooked.
struct AppEndPools {
    std::mutex mutex;
    std::vector<WorkerPool*> pools;
    bool hooked = false;
    bool stopping = false;
};

// list.hooked, readable without the list's lock.
std::atomic<bool> gAppEndHooked{false};

AppEndPools& appEndPools() {
    static auto* pools = new AppEndPools;  // never destroyed, like the pools it lists
    return *pools;
}

// The pools' threads hand their results to the application object: they are ended before it
// goes (pools started again afterwards hook its successor). Under the list's lock.
void hookAppEnd(AppEndPools& list) {
    if (list.hooked || !QCoreApplication::instance()) return;
    qAddPostRoutine(&detail::stopWorkerThreads);
    list.hooked = true;
    gAppEndHooked.store(true, std::memory_order_release);
}

thread_local const WorkerPool* tPool = nullptr;
thread_local QString tSystemName;

// A `_compute` job: counted in flight from its start until what resumes has run, or until
// the pool drops it.
class ComputeJob final : public QRunnable {
public:
    ComputeJob(QString name, std::function<void()> body, std::function<void()> done)
        : _name(std::move(name)), _body(std::move(body)), _done(std::move(done)) {}

    ~ComputeJob() override {
        if (!_handedOver) gInFlight.fetch_sub(1, std::memory_order_acq_rel);
    }

    void run() override {
        takeOver(this);
        computePool().enterThread();
        setCurrentWorkerName(_name);
        _body();
        // What the job held is released here, off the UI thread, before it hears of it.
        _body = nullptr;
        handOver(&computePool());
        // The application object lives until the pool has joined this thread.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            _handedOver = true;
            QMetaObject::invokeMethod(
                app,
                [done = std::move(_done)] {
                    // What the job did reaches this thread through the event queue.
                    takeOver(&computePool());
                    // Counted until what resumes has run: a chain of workers never reads as
                    // none.
                    done();
                    gInFlight.fetch_sub(1, std::memory_order_acq_rel);
                },
                Qt::QueuedConnection);
        }
    }

private:
    QString _name;
    std::function<void()> _body;
    std::function<void()> _done;
    bool _handedOver = false;
};

}  // namespace

WorkerPool::WorkerPool(QString name, int maxThreads, AtAppEnd atAppEnd) : _name(std::move(name)) {
    _threads.setObjectName(_name);
    _threads.setMaxThreadCount(std::max(1, maxThreads));
    _threads.setExpiryTimeout(kKeepIdleMs);
    if (atAppEnd == AtAppEnd::end) {
        AppEndPools& list = appEndPools();
        std::lock_guard lock(list.mutex);
        list.pools.push_back(this);
    }
}

WorkerPool::~WorkerPool() {
    {
        AppEndPools& list = appEndPools();
        std::lock_guard lock(list.mutex);
        std::erase(list.pools, this);
    }
    _threads.waitForDone();
    takeOver(this);
}

namespace {

// A job of WorkerPool::start.
class PoolJob final : public QRunnable {
public:
    PoolJob(WorkerPool* pool, std::function<void()> job) : _pool(pool), _job(std::move(job)) {}

    void run() override {
        takeOver(this);
        _pool->enterThread();
        _job();
        _job = nullptr;
        handOver(_pool);
    }

private:
    WorkerPool* _pool;
    std::function<void()> _job;
};

}  // namespace

void WorkerPool::start(std::function<void()> job) {
    auto* runnable = new PoolJob(this, std::move(job));
    handOver(runnable);
    _threads.start(runnable);
}

void WorkerPool::waitForDone() {
    _threads.waitForDone();
    takeOver(this);
}

void WorkerPool::stop() {
    _threads.clear();
    // Waits for the running jobs, then joins every thread of the pool.
    _threads.waitForDone();
    takeOver(this);
}

// Run on a pool thread as it ends, before the pool's join returns; the join then destroys
// it on the joining thread, inside Qt.
struct PoolThreadEnded {
    WorkerPool* pool;
    const void* thread;
    void operator()() const {
        std::lock_guard lock(pool->_mutex);
        pool->_live.erase(thread);
    }
};

int WorkerPool::threadCount() const {
    std::lock_guard lock(_mutex);
    return static_cast<int>(_live.size());
}

void WorkerPool::enterThread() {
    // Every job of a pool that ends with the application makes sure its end is hooked: the
    // first jobs may have run before the application object was made.
    if (!gAppEndHooked.load(std::memory_order_acquire)) {
        AppEndPools& list = appEndPools();
        std::lock_guard lock(list.mutex);
        if (std::find(list.pools.begin(), list.pools.end(), this) != list.pools.end())
            hookAppEnd(list);
    }
    if (tPool == this) return;
    tPool = this;
    QThread* thread = QThread::currentThread();
    {
        std::lock_guard lock(_mutex);
        _live.insert(thread);
    }
    // Emitted on the thread itself as it ends, before the pool's join returns.
    QObject::connect(thread, &QThread::finished, PoolThreadEnded{this, thread});
    if (tSystemName != _name) {
        tSystemName = _name;
#if defined(__linux__)
        // The system's name of the thread, as profilers and debuggers show it.
        pthread_setname_np(pthread_self(), _name.left(15).toUtf8().constData());
#endif
    }
}

WorkerPool& computePool() {
    // Never destroyed: its threads are ended before the application object goes.
    static auto* pool =
        new WorkerPool(QStringLiteral("compute"), INT_MAX / 2, WorkerPool::AtAppEnd::end);
    return *pool;
}

WorkerPool& backgroundPool() {
    static auto* pool = new WorkerPool(QStringLiteral("background"), QThread::idealThreadCount(),
                                       WorkerPool::AtAppEnd::end);
    return *pool;
}

WorkerPool& downloadWriterPool() {
    static auto* pool = new WorkerPool(QStringLiteral("partWriter"), INT_MAX / 2);
    return *pool;
}

WorkerPool& symboliserPool() {
    static auto* pool = [] {
        auto* p = new WorkerPool(QStringLiteral("symboliser"), 1);
        p->setExpiryTimeout(-1);  // the debug information is read once
        return p;
    }();
    return *pool;
}

namespace detail {

void stopWorkerThreads() {
    AppEndPools& list = appEndPools();
    std::vector<WorkerPool*> pools;
    {
        std::lock_guard lock(list.mutex);
        list.stopping = true;
        pools = list.pools;
    }
    for (WorkerPool* pool : pools) pool->stop();
    std::lock_guard lock(list.mutex);
    list.stopping = false;
    list.hooked = false;
    gAppEndHooked.store(false, std::memory_order_release);
}

int workerThreadCount() { return computePool().threadCount(); }

int workersInFlight() { return gInFlight.load(std::memory_order_acquire); }

void startWorker(const QString& name, std::function<void()> body, std::function<void()> done) {
    gInFlight.fetch_add(1, std::memory_order_acq_rel);
    auto* job = new ComputeJob(name, std::move(body), std::move(done));
    {
        AppEndPools& list = appEndPools();
        std::lock_guard lock(list.mutex);
        // The application is going: nothing would resume the job.
        if (list.stopping) {
            delete job;
            return;
        }
        hookAppEnd(list);
    }
    handOver(job);
    computePool().threads().start(job);
}

}  // namespace detail
}  // namespace tavrel
