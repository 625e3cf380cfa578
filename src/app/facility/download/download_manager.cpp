#include "facility/download/download_manager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "facility/download/download_judge.h"
#include "facility/download/download_writer.h"
#include "facility/download/https_get.h"
#include "facility/download/resume_state.h"
#include "facility/net/http_client.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "utils/compute.h"
#include "utils/log/xlog.h"

namespace tavrel::download {

namespace {

const QString kTag = QStringLiteral("Download");
using Stop = StopReason;

using platform::filesApi;
using platform::Handle;

std::u16string w(const QString& s) { return s.toStdU16String(); }

bool fileExists(const QString& path) {
    const std::uint32_t a = filesApi().getFileAttributesW(w(path).c_str());
    return a != platform::kINVALID_FILE_ATTRIBUTES && !(a & platform::kFILE_ATTRIBUTE_DIRECTORY);
}

void deleteIfThere(const QString& path) {
    if (fileExists(path)) filesApi().deleteFileW(w(path).c_str());
}

// Whether the direct transfer may fetch this URL: not when a proxy stands between (the
// network layer speaks to proxies, the direct transfer does not).
bool directTransferFits(const QString& url) {
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(url)));
    return proxies.isEmpty() || proxies.front().type() == QNetworkProxy::NoProxy;
}

}  // namespace

struct DownloadManager::Job {
    DownloadTask task;
    // The open ".part" and its length. While the writer runs it is the writer's alone; the
    // event loop reads it only once the writer is idle.
    PartFile part;
    // The bytes of the ".part" once what was handed to the writer is written: the progress.
    std::int64_t received = 0;
    bool answerEnded = false;  // the answer finished; its end waits for the writer
    std::function<void()> restartStall;
    std::int64_t total = -1;
    std::int64_t requestedFrom = 0;
    QString validator;
    bool noRange = false;  // the next request starts at 0 without asking for a range
    bool headersSeen = false;
    bool writing = false;  // the answer's body belongs in the file
    // The answer refused the range (416): read to its end, then start again from byte 0.
    // Not aborted: the network layer reports the status as an error of its own at the end,
    // and an abort before that makes it report a second one.
    bool restartAfterAnswer = false;
    // A refused range starts the file again once per download; a 416 to a request that
    // asked no range (or to a range after that restart) ends it with this text instead,
    // also only once the answer has ended.
    bool rangeRestarted = false;
    QString failAfterAnswer;
    int retriesUsed = 0;
    double lastProgress = -1.0;
    std::int64_t lastProgressMs = 0;
    bool progressSent = false;
    Stop stop = Stop::none;
    QString failure;
    bool failureDropsPartial = false;  // the failure leaves nothing worth resuming
    // The answer's body is framed by a length or by chunks (the network layer's road).
    bool framedBody = false;
    QPointer<QNetworkReply> reply;
    // The answers go through the network layer (a proxy, or an answer the direct transfer
    // does not speak) rather than the direct transfer.
    bool viaNetworkLayer = false;
    // The direct transfer gave the request over to the network layer: "running" was told
    // for this request already.
    bool handedOver = false;
    // The direct transfer's bytes handed to the writer, and whether the event loop was told
    // of them and has not looked yet (one notice at a time, however many pieces arrive).
    struct Arrived {
        std::atomic<std::int64_t> received{0};
        std::atomic<bool> noticed{false};
    };
    std::shared_ptr<Arrived> arrived;
    // The direct transfer's end, kept while the writer finishes what it was handed.
    std::optional<HttpsGetEnd> getEnd;
    bool finalizing = false;  // flushed and put in place on a worker
    bool cancelAfterFinalizing = false;
    Subscription connectTimer, stallTimer, retryTimer;
    // While the file is open and an answer was written. Last, so that a job destroyed with
    // its writer still running stops (and joins) it before the digest and the fields the
    // writer's thread uses are gone.
    std::unique_ptr<PartWriter> writer;
    // The direct transfer, after the writer: it goes first, so no piece is handed to a
    // writer that is gone.
    std::unique_ptr<HttpsGet> get;

    bool inFlight() const { return reply || get || getEnd; }
};

DownloadOptions defaultDownloadOptions() {
    DownloadOptions o;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    o.nowMs = [clock] { return static_cast<std::int64_t>(clock->elapsed()); };
    o.startTimer = [](std::chrono::milliseconds after, std::function<void()> fn) {
        // Owned by the application, so none outlives it.
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // A timer that fired is done: it goes by itself, whether or not its handle is reset
        // (a retry's handle is let go when it fires).
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
            timer->deleteLater();
            fn();
        });
        timer->start(after);
        QPointer<QTimer> guard(timer);
        return Subscription([guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        });
    };
    o.backoff = [](int n) { return std::chrono::milliseconds(1000 << std::clamp(n - 1, 0, 6)); };
    return o;
}

DownloadManager& DownloadManager::getInstance() {
    // The platform's TLS settings, made at the first download.
    static auto* instance = new DownloadManager(defaultDownloadOptions());  // never destroyed
    return *instance;
}

DownloadManager::DownloadManager(DownloadOptions options)
    : _options(std::move(options)), _network(std::make_unique<QNetworkAccessManager>()) {
    _tls = net::TlsSettings(_options.tls);
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!_options.backoff) _options.backoff = defaultDownloadOptions().backoff;
    if (!_options.nowMs || !_options.startTimer) {
        const DownloadOptions d = defaultDownloadOptions();
        if (!_options.nowMs) _options.nowMs = d.nowMs;
        if (!_options.startTimer) _options.startTimer = d.startTimer;
    }
    // The per-task values follow the stream, so they change in the stream's order.
    _observing = _updates.listen([this](const DownloadUpdate& u) {
        const auto it = _observables.find(u.taskId);
        if (it == _observables.end()) return;
        if (u.state) {
            it->second->state.set(u.state);
        } else {
            it->second->progress.set(u.progress);
        }
    });
}

DownloadManager::~DownloadManager() {
    *_alive = false;
    for (auto& [id, job] : _active) {
        job->stop = Stop::pause;
        job->connectTimer.reset();
        job->stallTimer.reset();
        job->retryTimer.reset();
        if (job->reply) {
            job->reply->disconnect();
            job->reply->abort();
            job->reply->deleteLater();
        }
        closeFile(*job);
    }
    _active.clear();
}

std::shared_ptr<TaskObservables> DownloadManager::observe(const QString& taskId) {
    auto& slot = _observables[taskId];
    if (!slot) slot = std::make_shared<TaskObservables>();
    return slot;
}

bool DownloadManager::isActive(const QString& taskId) const { return _active.count(taskId) > 0; }

std::optional<QString> DownloadManager::activeTaskWriting(const QString& filePath) const {
    const std::u16string target = w(filePath);
    for (const auto& [id, job] : _active) {
        if (platform::winpath::equalsNoCase(w(job->task.filePath()), target) ||
            platform::winpath::equalsNoCase(w(job->task.partPath()), target))
            return id;
    }
    return std::nullopt;
}

void DownloadManager::report(const DownloadTask& task, DownloadState state) {
    TdLog::d(kTag, task.taskId + u' ' + downloadStateName(state));
    if (task.updates) _updates.push(DownloadUpdate{task.taskId, state, -1.0});
}

std::shared_ptr<DownloadManager::Job> DownloadManager::makeJob(const DownloadTask& task) const {
    auto job = std::make_shared<Job>();
    job->task = task;
    job->part.hashWhileArriving = task.md5WhileArriving;
    job->part.maxBytes = task.maxBytes > 0 ? task.maxBytes : _options.maxBytes;
    return job;
}

QCoro::Task<bool> DownloadManager::resume(DownloadTask task) {
    if (!taskRefusal(task).isEmpty()) co_return false;
    if (isActive(task.taskId)) {
        TdLog::w(kTag, QStringLiteral("resume ") + task.taskId + QStringLiteral(" already active"));
        co_return true;
    }
    if (activeTaskWriting(task.filePath())) co_return false;
    const auto state = readResumeState(task.statePath());
    if (!state || state->url != task.url || state->validator.isEmpty() ||
        !fileExists(task.partPath()))
        co_return false;
    auto job = makeJob(task);
    job->validator = state->validator;
    job->total = state->total;
    _known[task.taskId] = task;
    _active[task.taskId] = job;
    report(task, DownloadState::enqueued);
    start(job, true);
    co_return true;
}

QCoro::Task<bool> DownloadManager::enqueue(DownloadTask task) {
    const QString refusal = taskRefusal(task);
    if (!refusal.isEmpty()) {
        TdLog::w(kTag,
                 QStringLiteral("enqueue ") + task.taskId + QStringLiteral(" refused, ") + refusal);
        report(task, DownloadState::failed);
        co_return false;
    }
    if (isActive(task.taskId)) {
        TdLog::w(kTag,
                 QStringLiteral("enqueue ") + task.taskId + QStringLiteral(" already active"));
        co_return false;
    }
    if (const auto other = activeTaskWriting(task.filePath())) {
        TdLog::w(kTag, QStringLiteral("enqueue ") + task.taskId + QStringLiteral(", ") +
                           task.filePath() + QStringLiteral(" is written by ") + *other);
        report(task, DownloadState::failed);
        co_return false;
    }
    auto job = makeJob(task);
    _known[task.taskId] = task;
    _active[task.taskId] = job;
    report(task, DownloadState::enqueued);
    start(job, false);
    co_return true;
}

QCoro::Task<bool> DownloadManager::pause(QString taskId) {
    const auto it = _active.find(taskId);
    if (it == _active.end() || !it->second->task.allowPause) co_return false;
    const auto job = it->second;
    if (job->finalizing) co_return false;  // whole already
    if (job->inFlight()) {
        stopReply(job, Stop::pause);
    } else {
        finish(job, DownloadState::paused, QStringLiteral("paused"));
    }
    co_return true;
}

QCoro::Task<bool> DownloadManager::cancel(QString taskId) {
    const auto it = _active.find(taskId);
    if (it != _active.end()) {
        const auto job = it->second;
        if (job->finalizing) {
            job->cancelAfterFinalizing = true;
        } else if (job->inFlight()) {
            stopReply(job, Stop::cancel);
        } else {
            finish(job, DownloadState::canceled, QStringLiteral("canceled"));
        }
        co_return true;
    }
    const auto known = _known.find(taskId);
    if (known == _known.end()) co_return false;
    deletePartial(known->second);
    report(known->second, DownloadState::canceled);
    co_return true;
}

QCoro::Task<DownloadState> DownloadManager::download(DownloadTask task) {
    struct Wait {
        std::optional<DownloadState> result;
        std::coroutine_handle<> waiter;
        Subscription sub;
    };
    auto wait = std::make_shared<Wait>();
    const QString id = task.taskId;
    std::weak_ptr<Wait> weak = wait;
    wait->sub = _updates.listen([weak, id](const DownloadUpdate& u) {
        const auto w = weak.lock();
        if (!w || w->result || u.taskId != id || !u.state || !isFinalState(*u.state)) return;
        w->result = *u.state;
        if (auto h = std::exchange(w->waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    });
    task.updates = true;  // the wait follows the stream
    if (!co_await resume(task)) co_await enqueue(task);
    // A plain pointer: `wait` keeps the state alive, and a trivially destructible awaiter
    // keeps clear of the compiler's faults with temporaries in co_await.
    struct Awaiter {
        Wait* w;
        bool await_ready() const noexcept { return w->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { w->waiter = h; }
        DownloadState await_resume() const { return *w->result; }
    };
    const DownloadState result = co_await Awaiter{wait.get()};
    wait->sub.reset();
    co_return result;
}

void DownloadManager::closeFile(Job& job) {
    if (job.get) {
        job.get->stop();
        if (job.writer) job.writer->wakePut();  // a hook waiting for room lets go at once
        job.get.reset();
    }
    job.writer.reset();  // what it was writing is done; nothing else is written
    if (job.part.file != platform::kINVALID_FILE_HANDLE) {
        filesApi().closeHandle(job.part.file);
        job.part.file = platform::kINVALID_FILE_HANDLE;
    }
}

void DownloadManager::deletePartial(const DownloadTask& task) {
    deleteIfThere(task.partPath());
    deleteIfThere(task.statePath());
}

void DownloadManager::start(const std::shared_ptr<Job>& job, bool fromKeptData) {
    auto& f = filesApi();
    const DownloadTask& t = job->task;
    const std::u16string dir = w(t.directory);
    const std::uint32_t a = f.getFileAttributesW(dir.c_str());
    if (a == platform::kINVALID_FILE_ATTRIBUTES) f.shCreateDirectoryExW(0, dir.c_str());
    if (job->part.file == platform::kINVALID_FILE_HANDLE) {
        job->part.file = f.createFileW(w(t.partPath()).c_str(),
                                       platform::kGENERIC_READ | platform::kGENERIC_WRITE,
                                       platform::kFILE_SHARE_READ, platform::kOPEN_ALWAYS, 0);
        if (job->part.file == platform::kINVALID_FILE_HANDLE) {
            job->failure =
                QStringLiteral("open %1 failed (%2)").arg(t.partPath()).arg(f.getLastError());
            finish(job, DownloadState::failed, job->failure);
            return;
        }
    }
    std::int64_t length = 0;
    bool ok = true;
    if (fromKeptData && !job->validator.isEmpty() && !job->noRange) {
        // The real length: whatever reached the disk before a cut, a crash or a full disk.
        ok = f.getFileSizeEx(job->part.file, &length) &&
             f.setFilePointerEx(job->part.file, length, nullptr, platform::kFILE_BEGIN);
    } else {
        ok = f.setFilePointerEx(job->part.file, 0, nullptr, platform::kFILE_BEGIN) &&
             f.setEndOfFile(job->part.file);
        job->validator.clear();
        if (ok) deleteIfThere(t.statePath());
    }
    if (!ok) {
        job->failure =
            QStringLiteral("positioning %1 failed (%2)").arg(t.partPath()).arg(f.getLastError());
        finish(job, DownloadState::failed, job->failure);
        return;
    }
    job->part.written = length;
    job->received = length;
    job->requestedFrom = length;
    sendRequest(job);
}

void DownloadManager::sendRequest(const std::shared_ptr<Job>& job) {
    QNetworkRequest request{QUrl(job->task.url)};
    request.setSslConfiguration(_tls.get());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Decompression would shift every offset a range names.
    request.setRawHeader("Accept-Encoding", "identity");
    if (job->requestedFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(job->requestedFrom) + '-');
        request.setRawHeader("If-Range", job->validator.toUtf8());
    }
    job->headersSeen = false;
    job->answerEnded = false;
    job->writing = false;
    job->restartAfterAnswer = false;
    job->failAfterAnswer.clear();
    job->stop = Stop::none;
    job->failure.clear();
    job->failureDropsPartial = false;
    job->framedBody = false;
    job->getEnd.reset();
    if (_options.directTransfer && !job->viaNetworkLayer && directTransferFits(job->task.url)) {
        sendDirect(job, request);
        return;
    }
    QNetworkReply* reply = _network->get(request);
    reply->setReadBufferSize(_options.readBufferSize);
    job->reply = reply;
    if (!std::exchange(job->handedOver, false)) report(job->task, DownloadState::running);

    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    job->connectTimer = _options.startTimer(_options.connectTimeout, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) stopReply(j, Stop::connectTimeout);
    });
    const auto restartStall = [this, weak, alive] {
        if (!*alive) return;
        auto j = weak.lock();
        if (!j) return;
        j->connectTimer.reset();
        j->stallTimer = _options.startTimer(_options.stallTimeout, [this, weak, alive] {
            if (!*alive) return;
            if (auto j2 = weak.lock()) stopReply(j2, Stop::stall);
        });
    };
    job->restartStall = restartStall;
    QObject::connect(reply, &QNetworkReply::requestSent, reply, restartStall);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) onHeaders(j);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, weak, alive, restartStall] {
        if (!*alive) return;
        restartStall();
        if (auto j = weak.lock()) onData(j);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) onFinished(j);
    });
}

void DownloadManager::sendDirect(const std::shared_ptr<Job>& job, const QNetworkRequest& request) {
    HttpsGetRequest get;
    get.url = request.url();
    // The headers the network layer sends besides the manager's own.
    get.headers.emplace_back("User-Agent", "Mozilla/5.0");
    for (const QByteArray& name : request.rawHeaderList())
        get.headers.emplace_back(name, request.rawHeader(name));
    get.tls = _tls.get();
    get.pieceSize = pieceSize();
    auto arrived = std::make_shared<Job::Arrived>();
    job->arrived = arrived;
    report(job->task, DownloadState::running);

    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    job->connectTimer = _options.startTimer(_options.connectTimeout, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) stopReply(j, Stop::connectTimeout);
    });
    job->restartStall = [this, weak, alive] {
        if (!*alive) return;
        auto j = weak.lock();
        if (!j) return;
        j->connectTimer.reset();
        j->stallTimer = _options.startTimer(_options.stallTimeout, [this, weak, alive] {
            if (!*alive) return;
            if (auto j2 = weak.lock()) stopReply(j2, Stop::stall);
        });
    };
    // The hooks run on the transfer's thread while it exists, and the transfer goes before the
    // network object (the posts' context) does. Each post names its transfer by `arrived`:
    // one of a transfer that was given up meanwhile finds another there and does nothing.
    QObject* context = _network.get();
    const auto post = [this, weak, alive, arrived, context](auto fn) {
        QMetaObject::invokeMethod(
            context,
            [this, weak, alive, arrived, fn = std::move(fn)] {
                if (!*alive) return;
                const auto j = weak.lock();
                if (j && j->arrived == arrived) fn(j);
            },
            Qt::QueuedConnection);
    };
    Job* raw = job.get();
    HttpsGet::Hooks hooks;
    hooks.sent = [post] {
        post([](const std::shared_ptr<Job>& j) {
            if (j->restartStall) j->restartStall();
        });
    };
    hooks.head = [this, post](const HttpsGetHead& head) {
        post([this, head](const std::shared_ptr<Job>& j) { onGetHead(j, head); });
    };
    // The writer is made before the body is asked for, and goes only after the transfer.
    // The event loop is told of a piece before it is handed over, so a piece is never in the
    // file before the loop could know of it (its stall timer counts from there).
    hooks.body = [this, raw, arrived, post](const char* data, qsizetype size,
                                            const std::atomic<bool>& stop) {
        PartWriter* writer = raw->writer.get();
        if (!writer) return false;
        arrived->received.fetch_add(size);
        if (!arrived->noticed.exchange(true))
            post([this](const std::shared_ptr<Job>& j) { onGetData(j); });
        return writer->put(data, size, stop);
    };
    hooks.ended = [this, post](const HttpsGetEnd& end) {
        post([this, end](const std::shared_ptr<Job>& j) { onGetEnded(j, end); });
    };
    job->get = std::make_unique<HttpsGet>(std::move(get), std::move(hooks));
}

void DownloadManager::onGetHead(const std::shared_ptr<Job>& job, const HttpsGetHead& head) {
    if (!job->get || job->stop != Stop::none || job->headersSeen) return;
    // A head judged as refused ends this transfer at once, and may start the next one.
    const auto transfer = job->arrived;
    AnswerHead answer;
    answer.status = head.status;
    answer.statusLine = head.statusLine;
    answer.headers = head.headers;
    takeHead(job, answer);
    if (job->arrived != transfer || !job->get || job->stop != Stop::none) return;
    if (!job->writing) {
        job->get->skipBody();  // an error page, or an answer judged at its end
        return;
    }
    writerOf(job);
    job->arrived->received = job->received;
    job->get->takeBody();
}

void DownloadManager::onGetData(const std::shared_ptr<Job>& job) {
    job->arrived->noticed = false;  // before the count: a later piece is noticed again
    job->received = job->arrived->received.load();
    if (job->restartStall) job->restartStall();
    progress(job);
}

void DownloadManager::onGetEnded(const std::shared_ptr<Job>& job, const HttpsGetEnd& end) {
    if (job->get) {
        job->get.reset();  // its last hook ran: nothing of it is left to wait for
        job->connectTimer.reset();
        job->stallTimer.reset();
        if (job->writing) job->received = job->arrived->received.load();
        job->arrived.reset();  // its last post
        if (end.kind == HttpsGetEnd::Kind::unsupported && job->stop == Stop::none) {
            TdLog::d(kTag,
                     job->task.taskId + QStringLiteral(" through the network layer: ") + end.text);
            job->viaNetworkLayer = true;
            job->handedOver = true;
            sendRequest(job);
            return;
        }
        job->getEnd = end;
    }
    // Its last pieces wait to be written: this runs again at the writer's kick.
    if (job->writer && !job->writer->idleOrKickLater()) {
        job->answerEnded = true;
        return;
    }
    job->answerEnded = false;
    job->getEnd.reset();
    if (job->writer && job->stop == Stop::none) {
        if (const auto why = job->writer->failure()) {
            job->failure = why->text;
            job->failureDropsPartial = why->dropsPartial;
            job->stop = Stop::writeError;
        }
    }
    using K = HttpsGetEnd::Kind;
    AnswerEnd answer;
    answer.status = end.status;
    answer.text = end.text;
    answer.endProven = end.endProven;
    switch (end.kind) {
    case K::answered:
        answer.kind = EndKind::answered;
        break;
    case K::transport:
        answer.kind = EndKind::transport;
        break;
    case K::tls:
        answer.kind = EndKind::tls;
        break;
    case K::insecureRedirect:
        answer.kind = EndKind::insecureRedirect;
        break;
    case K::tooManyRedirects:
        answer.kind = EndKind::tooManyRedirects;
        break;
    case K::badAnswer:
        answer.kind = EndKind::badAnswer;
        break;
    case K::unsupported:
    case K::stopped:
        answer.kind = EndKind::stopped;
        break;
    }
    takeEnd(job, answer);
}

void DownloadManager::stopReply(const std::shared_ptr<Job>& job, StopReason why) {
    if (!job->inFlight() || job->stop != Stop::none) return;
    job->stop = why;
    if (!job->reply) {
        if (!job->get) return;  // ended already: judged once the writer is idle
        // Ended here, as an aborted answer of the network layer ends at once: a caller that
        // cancels finds the task gone and its files dropped when the call returns. A hook
        // waiting for the writer's room is woken, so the transfer lets go at once, and none
        // of its hooks runs after.
        job->get->stop();
        if (job->writer) job->writer->wakePut();
        job->get.reset();
        job->connectTimer.reset();
        job->stallTimer.reset();
        if (job->writing) job->received = job->arrived->received.load();
        job->arrived.reset();  // what it posted meanwhile finds no transfer of its own
        job->getEnd = HttpsGetEnd{HttpsGetEnd::Kind::stopped, 0, QStringLiteral("stopped")};
        const HttpsGetEnd end = *job->getEnd;
        onGetEnded(job, end);
        return;
    }
    // An answer already in error finishes by itself; aborting it again only makes noise.
    if (job->reply->error() != QNetworkReply::NoError) return;
    job->reply->abort();  // finished runs, and with it onFinished
}

void DownloadManager::onHeaders(const std::shared_ptr<Job>& job) {
    if (job->headersSeen || !job->reply || job->stop != Stop::none) return;
    QNetworkReply* r = job->reply;
    const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) return;
    const int status = statusValue.toInt();
    if (status >= 300 && status < 400) return;  // a redirect the network layer follows
    AnswerHead head;
    head.status = status;
    for (const auto& [key, value] : r->rawHeaderPairs()) head.headers.emplace_back(key, value);
    takeHead(job, head);
}

void DownloadManager::takeHead(const std::shared_ptr<Job>& job, const AnswerHead& head) {
    job->headersSeen = true;
    job->framedBody =
        !head.header("Content-Length").isEmpty() || !head.header("Transfer-Encoding").isEmpty();
    HeadContext asked;
    asked.requestedFrom = job->requestedFrom;
    asked.validator = job->validator;
    asked.knownTotal = job->total;
    asked.rangeRestarted = job->rangeRestarted;
    asked.maxBytes = job->part.maxBytes;
    const HeadVerdict v = download::judgeHead(asked, head);
    auto& f = filesApi();
    switch (v.action) {
    case HeadAction::refuse:
        job->failure = v.text;
        job->failureDropsPartial = v.dropsPartial;
        stopReply(job, Stop::refused);
        return;
    case HeadAction::restartFromZero:
        TdLog::w(kTag, job->task.taskId + u' ' + v.text);
        stopReply(job, Stop::restartFromZero);
        return;
    case HeadAction::failAtEnd:
        job->failAfterAnswer = v.text;
        return;
    case HeadAction::restartAtEnd:
        TdLog::w(kTag, job->task.taskId + u' ' + v.text);
        job->rangeRestarted = true;
        job->restartAfterAnswer = true;
        return;
    case HeadAction::judgeAtEnd:
        return;  // any other status ends with an error; its body is not written
    case HeadAction::append:
        job->total = v.total;
        job->writing = true;
        writerOf(job);
        return;
    case HeadAction::writeWhole:
        break;
    }
    if (job->part.written > 0) {
        // Range ignored, or the file changed: what is kept belongs to another file.
        TdLog::d(kTag, job->task.taskId + QStringLiteral(" whole file sent, dropping ") +
                           QString::number(job->part.written) + QStringLiteral(" kept bytes"));
        if (!f.setFilePointerEx(job->part.file, 0, nullptr, platform::kFILE_BEGIN) ||
            !f.setEndOfFile(job->part.file)) {
            job->failure = QStringLiteral("truncating failed (%1)").arg(f.getLastError());
            stopReply(job, Stop::writeError);
            return;
        }
        job->part.written = 0;
        job->received = 0;
        job->lastProgress = -1.0;
    }
    job->total = v.total;
    job->validator = v.validator;
    job->noRange = false;  // a later retry may continue this version
    job->writing = true;
    // The state goes on the writer's thread, before the body's first byte: its flush and
    // replace wait for the disk.
    std::optional<ResumeState> state;
    if (!job->validator.isEmpty()) state = ResumeState{job->task.url, job->total, job->validator};
    writerOf(job).handState(job->task.statePath(), std::move(state));
}

std::int64_t DownloadManager::pieceSize() const {
    return std::max<std::int64_t>(_options.readBufferSize, 4096);
}

PartWriter& DownloadManager::writerOf(const std::shared_ptr<Job>& job) {
    if (!job->writer) {
        // The kick comes from the writer's thread and runs in the event loop, while the
        // manager and the job are there.
        std::weak_ptr<Job> weak = job;
        const auto alive = _alive;
        QObject* context = _network.get();
        job->writer = std::make_unique<PartWriter>(
            job->part, std::max<std::int64_t>(_options.maxQueuedBytes, 1), pieceSize(),
            _options.writeBackEvery, [this, weak, alive, context] {
                QMetaObject::invokeMethod(
                    context,
                    [this, weak, alive] {
                        if (!*alive) return;
                        if (auto j = weak.lock()) onWriterKick(j);
                    },
                    Qt::QueuedConnection);
            });
    }
    return *job->writer;
}

void DownloadManager::onWriterKick(const std::shared_ptr<Job>& job) {
    if (job->getEnd && job->answerEnded) {
        const HttpsGetEnd end = *job->getEnd;
        onGetEnded(job, end);
        return;
    }
    if (!job->reply) return;
    if (job->answerEnded) {
        onFinished(job);
        return;
    }
    // Data waited unread for the writer: its silence was ours, not the server's.
    if (job->restartStall) job->restartStall();
    onData(job);
}

void DownloadManager::onData(const std::shared_ptr<Job>& job) {
    QNetworkReply* r = job->reply;
    if (!r || job->stop != Stop::none) return;
    if (!job->headersSeen) onHeaders(job);
    // Refused or started again meanwhile: this answer's data goes nowhere.
    if (job->reply != r || job->stop != Stop::none) return;
    if (!job->writing) {
        r->readAll();  // an error page
        return;
    }
    PartWriter& writer = writerOf(job);
    if (const auto why = writer.failure()) {
        job->failure = why->text;
        job->failureDropsPartial = why->dropsPartial;
        stopReply(job, Stop::writeError);
        return;
    }
    const qint64 most = pieceSize();
    // While the queue is full the rest waits in the network layer: the kick comes with room.
    while (r->bytesAvailable() > 0 && writer.hasRoom()) {
        // Into a buffer the writer is done with: readAll would copy into fresh memory (and
        // grow it once more to find the end), paying a page fault for every 4 KiB.
        QByteArray piece = writer.takeBuffer(most);
        const qint64 got = r->read(piece.data(), std::min(most, r->bytesAvailable()));
        if (got <= 0) break;
        piece.resize(got);
        job->received += got;
        writer.hand(std::move(piece));
    }
    progress(job);
}

void DownloadManager::progress(const std::shared_ptr<Job>& job) {
    if (!job->task.updates || job->total <= 0) return;
    const double value = std::min(1.0, static_cast<double>(job->received) / job->total);
    if (value <= job->lastProgress) return;
    if (value >= 1.0) return;  // 1.0 is sent once the file is in place
    const std::int64_t now = _options.nowMs();
    if (job->progressSent && now - job->lastProgressMs < 100) return;
    job->lastProgress = value;
    job->lastProgressMs = now;
    job->progressSent = true;
    _updates.push(DownloadUpdate{job->task.taskId, std::nullopt, value});
}

void DownloadManager::onFinished(const std::shared_ptr<Job>& job) {
    QNetworkReply* r = job->reply;
    if (!r) return;
    job->connectTimer.reset();
    job->stallTimer.reset();
    if (job->stop == Stop::none && !job->headersSeen) onHeaders(job);
    if (job->stop == Stop::none && job->writing) onData(job);
    // The answer's last pieces wait for room with the writer, or its writes for the disk:
    // this runs again at the writer's kick, and judges the answer once all is written.
    if (job->writer && !job->writer->idleOrKickLater()) {
        job->answerEnded = true;
        return;
    }
    if (job->writer && job->stop == Stop::none) {
        if (const auto why = job->writer->failure()) {
            job->failure = why->text;
            job->failureDropsPartial = why->dropsPartial;
            job->stop = Stop::writeError;
        }
    }
    const QNetworkReply::NetworkError error = r->error();
    AnswerEnd answer;
    answer.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.text = r->errorString();
    // The network layer tells no TLS close from a bare TCP one: only a body by length or in
    // chunks has its end shown.
    answer.endProven = error == QNetworkReply::NoError && job->framedBody;
    switch (error) {
    case QNetworkReply::NoError:
        answer.kind = EndKind::answered;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        answer.kind = EndKind::tls;
        break;
    case QNetworkReply::InsecureRedirectError:
        answer.kind = EndKind::insecureRedirect;
        break;
    case QNetworkReply::TooManyRedirectsError:
        answer.kind = EndKind::tooManyRedirects;
        break;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        answer.kind = EndKind::badAnswer;
        break;
    default:
        // A status the network layer counts as an error still is an answer; anything else
        // (refused, reset, closed early, host not found) is the transport's.
        answer.kind = answer.status >= 400 ? EndKind::answered : EndKind::transport;
        break;
    }
    job->reply = nullptr;
    r->disconnect();
    r->deleteLater();
    takeEnd(job, answer);
}

void DownloadManager::takeEnd(const std::shared_ptr<Job>& job, const AnswerEnd& end) {
    EndContext c;
    c.stop = job->stop;
    c.failure = job->failure;
    c.failureDropsPartial = job->failureDropsPartial;
    c.restartAtEnd = job->restartAfterAnswer;
    c.failAtEnd = job->failAfterAnswer;
    c.writing = job->writing;
    c.written = job->part.written;
    c.total = job->total;
    c.stallTimeoutMs = _options.stallTimeout.count();
    const EndVerdict v = judgeEnd(c, end);
    switch (v.action) {
    case EndAction::complete:
        complete(job);
        return;
    case EndAction::retry:
        retryOrFail(job, v.text);
        return;
    case EndAction::fail:
        job->failureDropsPartial = v.dropsPartial;
        finish(job, DownloadState::failed, v.text);
        return;
    case EndAction::notFound:
        finish(job, DownloadState::notFound, v.text);
        return;
    case EndAction::paused:
        finish(job, DownloadState::paused, v.text);
        return;
    case EndAction::canceled:
        finish(job, DownloadState::canceled, v.text);
        return;
    case EndAction::restartFromZero:
        job->noRange = true;
        start(job, false);
        return;
    }
}

void DownloadManager::retryOrFail(const std::shared_ptr<Job>& job, const QString& why) {
    if (job->retriesUsed >= job->task.retries) {
        finish(job, DownloadState::failed, why + QStringLiteral(", no retries left"));
        return;
    }
    ++job->retriesUsed;
    TdLog::w(kTag, job->task.taskId + QStringLiteral(" ") + why + QStringLiteral(", retry ") +
                       QString::number(job->retriesUsed) + u'/' +
                       QString::number(job->task.retries));
    closeFile(*job);
    report(job->task, DownloadState::waitingToRetry);
    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    job->retryTimer = _options.startTimer(_options.backoff(job->retriesUsed), [this, weak, alive] {
        if (!*alive) return;
        auto j = weak.lock();
        if (!j || _active.find(j->task.taskId) == _active.end() || _active[j->task.taskId] != j)
            return;
        j->retryTimer.release();
        start(j, true);
    });
}

void DownloadManager::complete(const std::shared_ptr<Job>& job) {
    // Flushing a large file takes long: it runs on a worker with the replace, so the event
    // loop goes on meanwhile. The job stays active until the worker is done.
    // The worker's result comes back through the event loop, which TSan cannot see: the
    // error text is published by the release store of `done`.
    struct Outcome {
        std::atomic<bool> done{false};
        bool ok = false;
        std::string error;
        void fail(std::string why) {
            error = std::move(why);
            done.store(true, std::memory_order_release);
        }
    };
    auto outcome = std::make_shared<Outcome>();
    job->writer.reset();  // idle: the answer was judged once all was written
    const Handle file = std::exchange(job->part.file, platform::kINVALID_FILE_HANDLE);
    const std::u16string part = w(job->task.partPath());
    const std::u16string target = w(job->task.filePath());
    job->finalizing = true;
    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    detail::startWorker(
        QStringLiteral("download"),
        [outcome, file, part, target] {
            auto& f = filesApi();
            const bool flushed = f.flushFileBuffers(file);
            const std::uint32_t flushError = flushed ? 0 : f.getLastError();
            f.closeHandle(file);
            if (!flushed) {
                outcome->fail("flush failed (" + std::to_string(flushError) + ")");
                return;
            }
            if (!f.moveFileExW(
                    part.c_str(), target.c_str(),
                    platform::kMOVEFILE_REPLACE_EXISTING | platform::kMOVEFILE_WRITE_THROUGH)) {
                outcome->fail("replacing the file failed (" + std::to_string(f.getLastError()) +
                              ")");
                return;
            }
            outcome->ok = true;
            outcome->done.store(true, std::memory_order_release);
        },
        [this, weak, alive, outcome] {
            if (!*alive) return;
            const auto j = weak.lock();
            if (!j) return;
            j->finalizing = false;
            const DownloadTask& t = j->task;
            (void)outcome->done.load(std::memory_order_acquire);
            if (!outcome->ok) {
                finish(j, DownloadState::failed, QString::fromStdString(outcome->error));
                return;
            }
            deleteIfThere(t.statePath());
            if (j->cancelAfterFinalizing) {
                deleteIfThere(t.filePath());
                finish(j, DownloadState::canceled, QStringLiteral("canceled"));
                return;
            }
            if (t.updates && j->lastProgress < 1.0) {
                j->lastProgress = 1.0;
                _updates.push(DownloadUpdate{t.taskId, std::nullopt, 1.0});
            }
            finish(j, DownloadState::complete, QStringLiteral("complete"));
        });
}

std::optional<QString> DownloadManager::takeArrivalMd5(const QString& taskId) {
    const auto it = _arrivalMd5.find(taskId);
    if (it == _arrivalMd5.end()) return std::nullopt;
    QString md5 = std::move(it->second);
    _arrivalMd5.erase(it);
    return md5;
}

void DownloadManager::finish(const std::shared_ptr<Job>& job, DownloadState state,
                             const QString& why) {
    _arrivalMd5.erase(job->task.taskId);
    if (state == DownloadState::complete && job->part.md5 && job->part.hashed == job->part.written)
        _arrivalMd5[job->task.taskId] = QString::fromLatin1(job->part.md5->result().toHex());
    job->connectTimer.reset();
    job->stallTimer.reset();
    job->retryTimer.reset();
    closeFile(*job);
    const auto it = _active.find(job->task.taskId);
    if (it != _active.end() && it->second == job) _active.erase(it);
    const bool failed = state == DownloadState::failed || state == DownloadState::notFound;
    // Kept bytes without their resume state (nothing arrived, or a server without a
    // validator) can never be continued: they go as well.
    if (state == DownloadState::canceled ||
        (failed && (!job->task.keepPartialOnFailure || job->failureDropsPartial ||
                    !fileExists(job->task.statePath()))))
        deletePartial(job->task);
    if (state != DownloadState::complete && state != DownloadState::paused)
        TdLog::w(kTag, job->task.taskId + QStringLiteral(" ends ") + downloadStateName(state) +
                           QStringLiteral(", ") + why);
    report(job->task, state);
}

}  // namespace tavrel::download
