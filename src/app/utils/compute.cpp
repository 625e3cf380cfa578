#include "utils/compute.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace tavrel::detail {

namespace {
std::atomic<int> gInFlight{0};
}  // namespace

int workersInFlight() { return gInFlight.load(std::memory_order_acquire); }

void startWorker(const QString& name, std::function<void()> body, std::function<void()> done) {
    gInFlight.fetch_add(1, std::memory_order_acq_rel);
    QThread* thread = QThread::create([name, body = std::move(body)] {
        setCurrentWorkerName(name);
        body();
    });
    thread->setObjectName(name);
    // `finished` is emitted on the worker; both connections are queued to the UI thread,
    // which owns the thread object and the application object.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [done = std::move(done)] {
                         // Counted until what resumes has run: a chain of workers never
                         // reads as none.
                         done();
                         gInFlight.fetch_sub(1, std::memory_order_acq_rel);
                     });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace tavrel::detail
