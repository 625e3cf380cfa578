#include "utils/compute.h"

#include <QCoreApplication>
#include <QThread>

namespace tavrel::detail {

void startWorker(const QString& name, std::function<void()> body, std::function<void()> done) {
    QThread* thread = QThread::create([name, body = std::move(body)] {
        setCurrentWorkerName(name);
        body();
    });
    thread->setObjectName(name);
    // `finished` is emitted on the worker; both connections are queued to the UI thread,
    // which owns the thread object and the application object.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [done = std::move(done)] { done(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

}  // namespace tavrel::detail
