#include "utils/compute.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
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
        if (_stopping) {  // the application is going: nothing would resume it
            gInFlight.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
        // The threads hand their results to the application object: they are ended before
        // it goes (a pool started again afterwards registers again).
        if (!_hooked) {
            qAddPostRoutine(&stopWorkerThreads);
            _hooked = true;
        }
        _jobs.push_back(std::move(job));
        // Each idle thread takes one job: start a thread for every job beyond them.
        if (_jobs.size() <= _idle) {
            lock.unlock();
            _wake.notify_one();
            return;
        }
        reapEnded();
        auto& slot = _threads.emplace_back();
        slot.thread = std::thread([this, &slot] { loop(slot); });
    }

    // Ends every thread: each finishes the job it runs, queued jobs are dropped (nothing
    // would resume them), and idle ones end at once.
    void stop() {
        std::list<Slot> threads;
        std::deque<Job> dropped;
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            threads.swap(_threads);
            dropped.swap(_jobs);
        }
        _wake.notify_all();
        for (auto& t : threads)
            if (t.thread.joinable()) t.thread.join();
        std::lock_guard lock(_mutex);
        _stopping = false;
        _hooked = false;
        gInFlight.fetch_sub(static_cast<int>(dropped.size()), std::memory_order_acq_rel);
    }

    int threadCount() {
        std::lock_guard lock(_mutex);
        reapEnded();
        return static_cast<int>(_threads.size());
    }

private:
    static constexpr std::chrono::seconds kKeepIdle{60};

    struct Slot {
        std::thread thread;
        bool ended = false;  // its loop returned; joined by the next start
    };

    // Joins the threads that ended on their own. Under the lock.
    void reapEnded() {
        for (auto it = _threads.begin(); it != _threads.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            it->thread.join();
            it = _threads.erase(it);
        }
    }

    void loop(Slot& slot) {
        QString current;
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_jobs.empty() && !_stopping) {
                ++_idle;
                const bool got =
                    _wake.wait_for(lock, kKeepIdle, [this] { return !_jobs.empty() || _stopping; });
                --_idle;
                if (!got) break;  // idle for long: the thread ends
            }
            if (_stopping || _jobs.empty()) break;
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
            // The application object lives until stop() has joined this thread.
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
        // A thread stop() took over is joined there; one that ended alone by the next start.
        slot.ended = true;
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    std::list<Slot> _threads;  // a list: a running thread's slot never moves
    std::size_t _idle = 0;
    bool _stopping = false;
    bool _hooked = false;
};

// Never destroyed: stop() ends its threads before the application object goes.
WorkerThreads& workerThreads() {
    static auto* threads = new WorkerThreads;
    return *threads;
}

}  // namespace

void stopWorkerThreads() { workerThreads().stop(); }

int workerThreadCount() { return workerThreads().threadCount(); }

int workersInFlight() { return gInFlight.load(std::memory_order_acquire); }

void startWorker(const QString& name, std::function<void()> body, std::function<void()> done) {
    gInFlight.fetch_add(1, std::memory_order_acq_rel);
    workerThreads().run({name, std::move(body), std::move(done)});
}

}  // namespace tavrel::detail
