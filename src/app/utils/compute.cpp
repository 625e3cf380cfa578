#include "utils/compute.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tavrel::detail {

namespace {

std::atomic<int> gInFlight{0};

// The workers' threads, kept for a while once idle. A thread started for every call is
// expensive beyond its start: the allocator gives a new thread memory of its own, so a worker
// that builds a large structure touched its pages for the first time on every call, and the
// next call did the same on another thread's memory. A thread that stays takes on the next job
// with its memory already in place. A job never waits for another: when no thread is idle, a
// new one starts, so calls still run in parallel.
class WorkerThreads {
public:
    struct Job {
        QString name;
        std::function<void()> body;
        std::function<void()> done;
    };

    void run(Job job) {
        std::unique_lock lock(_mutex);
        _jobs.push_back(std::move(job));
        // Each idle thread takes one job: start a thread for every job beyond them.
        if (_jobs.size() <= _idle) {
            lock.unlock();
            _wake.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { loop(); }).detach();
    }

private:
    static constexpr std::chrono::seconds kKeepIdle{60};

    void loop() {
        QString current;
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_jobs.empty()) {
                ++_idle;
                const bool got = _wake.wait_for(lock, kKeepIdle, [this] { return !_jobs.empty(); });
                --_idle;
                if (!got) return;  // idle for long: the thread ends
            }
            Job job = std::move(_jobs.front());
            _jobs.pop_front();
            lock.unlock();
            if (job.name != current) {
                current = job.name;
                setCurrentWorkerName(current);
#if defined(__linux__)
                // The system's name of the thread, as profilers and debuggers show it.
                pthread_setname_np(pthread_self(), current.left(15).toUtf8().constData());
#endif
            }
            job.body();
            // What the job held is released here, off the UI thread, before it hears of it.
            job.body = nullptr;
            // Without the application object (the process is ending) nothing resumes.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [done = std::move(job.done)] {
                        // Counted until what resumes has run: a chain of workers never reads
                        // as none.
                        done();
                        gInFlight.fetch_sub(1, std::memory_order_acq_rel);
                    },
                    Qt::QueuedConnection);
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    std::size_t _idle = 0;
};

// Never destroyed: idle threads may still wait on it while the process ends.
WorkerThreads& workerThreads() {
    static auto* threads = new WorkerThreads;
    return *threads;
}

}  // namespace

int workersInFlight() { return gInFlight.load(std::memory_order_acquire); }

void startWorker(const QString& name, std::function<void()> body, std::function<void()> done) {
    gInFlight.fetch_add(1, std::memory_order_acq_rel);
    workerThreads().run({name, std::move(body), std::move(done)});
}

}  // namespace tavrel::detail
