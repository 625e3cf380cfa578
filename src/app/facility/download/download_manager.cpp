#include "facility/download/download_manager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QSslCertificate>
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
#include "facility/download/resume_state.h"
#include "facility/net/http_client.h"
#include "platform/path/win_path.h"
#include "platform/seam/files.h"
#include "utils/async/compute.h"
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

// An error page is read this far for its end, then let go: only its status counts.
constexpr std::int64_t kMostDroppedBody = 1 << 20;

}  // namespace

// One request on the transport, shared by its job (on the event loop) and the transport's
// worker thread. The worker's callbacks run under `gate` and do nothing once it is closed:
// closing it waits for a callback that runs, so after `close` none touches the writer.
struct DownloadManager::Transfer {
    std::mutex gate;
    bool closed = false;  // under gate
    const std::shared_ptr<net::TransferControl> control = std::make_shared<net::TransferControl>();
    HeadContext asked;
    QString url, statePath;
    PartWriter* writer = nullptr;  // the job's, for as long as the gate is open
    // Worker only: the body goes to the writer; the body bytes dropped (an error page).
    bool writing = false;
    std::int64_t dropped = 0;
    bool droppedEnough = false;  // an error page read far enough: its status is what counts
    const std::atomic<bool> neverStop{false};
    // The ".part"'s bytes once what was handed to the writer is written, and whether the
    // event loop was told of them and has not looked yet (one notice at a time).
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> noticed{false};

    void close() {
        {
            std::lock_guard g(gate);
            closed = true;
        }
        control->cancel();
    }
};

struct DownloadManager::Job {
    DownloadTask task;
    // The open ".part" and its length. While the writer runs it is the writer's alone; the
    // event loop reads it only once the writer is idle.
    PartFile part;
    // The bytes of the ".part" once what was handed to the writer is written: the progress.
    std::int64_t received = 0;
    bool answerEnded = false;  // the answer finished; its end waits for the writer
    std::int64_t total = -1;
    std::int64_t requestedFrom = 0;
    QString validator;
    bool noRange = false;  // the next request starts at 0 without asking for a range
    bool headersSeen = false;
    bool writing = false;  // the answer's body belongs in the file
    // The answer refused the range (416): read to its end, then start again from byte 0.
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
    // The request on the transport, until its end was taken; then its result, kept while
    // the writer finishes what it was handed.
    std::shared_ptr<Transfer> transfer;
    std::optional<AnswerEnd> ended;
    bool finalizing = false;  // flushed and put in place on a worker
    bool cancelAfterFinalizing = false;
    Subscription connectTimer, stallTimer, retryTimer;
    // While the file is open. Last, so that a job destroyed with its writer still running
    // stops (and joins) it before the digest and the fields the writer's thread uses are gone.
    std::unique_ptr<PartWriter> writer;

    bool inFlight() const { return transfer || ended; }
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
    : _options(std::move(options)), _context(std::make_unique<QObject>()) {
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
    if (job.transfer) {
        job.transfer->close();  // no callback of it runs after this, so none uses the writer
        job.transfer.reset();
    }
    job.ended.reset();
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

const std::shared_ptr<const net::TrustRoots>& DownloadManager::trust() {
    if (!_trust) {
        if (!_options.tls) {
            _trust = net::TrustRoots::platform();
        } else {
            // The CA list of the settings handed in, and nothing else.
            auto roots = std::make_shared<net::TrustRoots>();
            roots->systemRoots = false;
            for (const QSslCertificate& cert : _options.tls->caCertificates())
                roots->extraPem += cert.toPem().toStdString();
            _trust = std::move(roots);
        }
    }
    return _trust;
}

net::CurlTransport& DownloadManager::transport() {
    return _options.transport ? *_options.transport : net::CurlTransport::shared();
}

void DownloadManager::sendRequest(const std::shared_ptr<Job>& job) {
    job->headersSeen = false;
    job->answerEnded = false;
    job->writing = false;
    job->restartAfterAnswer = false;
    job->failAfterAnswer.clear();
    job->stop = Stop::none;
    job->failure.clear();
    job->failureDropsPartial = false;
    job->ended.reset();

    net::TransferRequest request;
    request.url = job->task.url.toUtf8();
    // What the network layer sent besides the manager's own fields; decompression would
    // shift every offset a range names.
    request.headers = {{"User-Agent", "Mozilla/5.0"}, {"Accept-Encoding", "identity"}};
    if (job->requestedFrom > 0) {
        request.headers.append({"Range", "bytes=" + QByteArray::number(job->requestedFrom) + '-'});
        request.headers.append({"If-Range", job->validator.toUtf8()});
    }
    request.trust = trust();
    // A body may take as long as it needs while it keeps coming; the silence and the
    // connect are timed by the manager's own clock as well.
    request.limits.connectTimeout = _options.connectTimeout;
    request.limits.receiveTimeout.reset();
    request.limits.deadline.reset();
    if (_options.minimumSpeed.bytes > 0)
        request.limits.minimumSpeed = net::TransferLimits::MinimumSpeed{
            _options.minimumSpeed.bytes, _options.minimumSpeed.window};
    request.limits.maxRedirects = _options.maxRedirects;

    auto t = std::make_shared<Transfer>();
    t->asked.requestedFrom = job->requestedFrom;
    t->asked.validator = job->validator;
    t->asked.knownTotal = job->total;
    t->asked.rangeRestarted = job->rangeRestarted;
    t->asked.maxBytes = job->part.maxBytes;
    t->url = job->task.url;
    t->statePath = job->task.statePath();
    t->received = job->received;
    PartWriter& writer = writerOf(job);
    t->writer = &writer;
    writer.setRoomHook([control = t->control] { control->resume(); });
    job->transfer = t;
    report(job->task, DownloadState::running);

    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    job->connectTimer = _options.startTimer(_options.connectTimeout, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) stopReply(j, Stop::connectTimeout);
    });
    // Each post names its transfer: one of a transfer given up meanwhile does nothing.
    QObject* context = _context.get();
    const auto post = [this, weak, alive, t, context](auto fn) {
        QMetaObject::invokeMethod(
            context,
            [this, weak, alive, t, fn = std::move(fn)] {
                if (!*alive) return;
                const auto j = weak.lock();
                if (j && j->transfer == t) fn(j);
            },
            Qt::QueuedConnection);
    };

    net::TransferCallbacks callbacks;
    // On the transport's worker: the head is judged there, so the truncation and the state
    // for a whole file are queued with the writer before its first byte; the event loop
    // learns of the verdict after.
    callbacks.onHead = [this, t, post](const net::AnswerHead& h) -> std::optional<QString> {
        std::lock_guard g(t->gate);
        if (t->closed) return QStringLiteral("stopped");
        AnswerHead head;
        head.status = h.status;
        for (const auto& [key, value] : h.headers) head.headers.emplace_back(key, value);
        const HeadVerdict v = judgeHead(t->asked, head);
        if (v.action == HeadAction::writeWhole) {
            if (t->asked.requestedFrom > 0) t->writer->handTruncate();
            std::optional<ResumeState> state;
            if (!v.validator.isEmpty()) state = ResumeState{t->url, v.total, v.validator};
            t->writer->handState(t->statePath, std::move(state));
            t->received = 0;
        }
        t->writing = v.action == HeadAction::writeWhole || v.action == HeadAction::append;
        post([this, v](const std::shared_ptr<Job>& j) { onHead(j, v); });
        if (v.action == HeadAction::refuse || v.action == HeadAction::restartFromZero)
            return v.text;  // nothing of the body is taken
        return std::nullopt;
    };
    callbacks.onBody = [this, t, post](const char* data, std::size_t size) {
        std::lock_guard g(t->gate);
        if (t->closed) return net::BodyVerdict::stop;
        if (!t->writing) {
            // An error page: read for its end, but not without bound.
            t->dropped += static_cast<std::int64_t>(size);
            if (t->dropped <= kMostDroppedBody) return net::BodyVerdict::more;
            t->droppedEnough = true;
            return net::BodyVerdict::stop;
        }
        if (!t->writer->hasRoom()) {
            // Full: the same piece comes again once the writer made room (its room hook
            // resumes the transfer), so the sender is held back and memory stays bounded.
            return t->writer->failure() ? net::BodyVerdict::stop : net::BodyVerdict::pause;
        }
        if (!t->writer->put(data, static_cast<qsizetype>(size), t->neverStop))
            return net::BodyVerdict::stop;
        t->received += static_cast<std::int64_t>(size);
        if (!t->noticed.exchange(true)) post([this](const std::shared_ptr<Job>& j) { onData(j); });
        return net::BodyVerdict::more;
    };
    transport().start(
        std::move(request), std::move(callbacks),
        [this, t, post](net::TransferResult result) {
            std::lock_guard g(t->gate);
            if (t->closed) return;
            post([this, t, result = std::move(result)](const std::shared_ptr<Job>& j) {
                onEnded(j, endOf(result, t->droppedEnough));
            });
        },
        t->control);
}

AnswerEnd DownloadManager::endOf(const net::TransferResult& result, bool droppedEnough) {
    AnswerEnd end;
    end.status = result.head.status;
    end.endProven = result.endProven();
    if (!result.error || droppedEnough) {
        end.kind = EndKind::answered;
        return end;
    }
    using K = net::TransportErrorKind;
    end.text = result.error->message();
    switch (result.error->kind()) {
    case K::connectTimeout:
        end.kind = EndKind::transport;
        end.text = QStringLiteral("connect time-out");
        break;
    case K::receiveTimeout:
    case K::connectionError:
    case K::deadline:
        end.kind = EndKind::transport;
        break;
    case K::badCertificate:
        end.kind = EndKind::tls;
        break;
    case K::badResponse:
    case K::other:
        end.kind = EndKind::badAnswer;
        break;
    case K::cancel:
        end.kind = EndKind::stopped;
        break;
    }
    return end;
}

void DownloadManager::onHead(const std::shared_ptr<Job>& job, const HeadVerdict& v) {
    if (job->headersSeen) return;
    job->headersSeen = true;
    restartStall(job);
    switch (v.action) {
    case HeadAction::refuse:
        job->failure = v.text;
        job->failureDropsPartial = v.dropsPartial;
        job->stop = Stop::refused;  // the transfer ends by itself
        return;
    case HeadAction::restartFromZero:
        TdLog::w(kTag, job->task.taskId + u' ' + v.text);
        job->stop = Stop::restartFromZero;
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
        return;
    case HeadAction::writeWhole:
        break;
    }
    if (job->requestedFrom > 0) {
        // Range ignored, or the file changed: what is kept belongs to another file.
        TdLog::d(kTag, job->task.taskId + QStringLiteral(" whole file sent, dropping ") +
                           QString::number(job->requestedFrom) + QStringLiteral(" kept bytes"));
        job->received = 0;
        job->lastProgress = -1.0;
    }
    job->total = v.total;
    job->validator = v.validator;
    job->noRange = false;  // a later retry may continue this version
    job->writing = true;
}

void DownloadManager::restartStall(const std::shared_ptr<Job>& job) {
    job->connectTimer.reset();
    std::weak_ptr<Job> weak = job;
    const auto alive = _alive;
    job->stallTimer = _options.startTimer(_options.stallTimeout, [this, weak, alive] {
        if (!*alive) return;
        if (auto j = weak.lock()) stopReply(j, Stop::stall);
    });
}

void DownloadManager::onData(const std::shared_ptr<Job>& job) {
    job->transfer->noticed = false;  // before the count: a later piece is noticed again
    job->received = job->transfer->received.load();
    restartStall(job);
    progress(job);
}

void DownloadManager::onEnded(const std::shared_ptr<Job>& job, const AnswerEnd& end) {
    if (job->transfer) {
        job->transfer->close();  // its last callback ran: nothing of it is left to wait for
        if (job->writing) job->received = job->transfer->received.load();
        job->transfer.reset();
        job->connectTimer.reset();
        job->stallTimer.reset();
        job->ended = end;
    }
    // Its last pieces wait to be written: this runs again at the writer's kick.
    if (job->writer && !job->writer->idleOrKickLater()) {
        job->answerEnded = true;
        return;
    }
    job->answerEnded = false;
    const AnswerEnd answer = job->ended.value_or(end);
    job->ended.reset();
    if (job->writer && job->stop == Stop::none) {
        if (const auto why = job->writer->failure()) {
            job->failure = why->text;
            job->failureDropsPartial = why->dropsPartial;
            job->stop = Stop::writeError;
        }
    }
    takeEnd(job, answer);
}

void DownloadManager::stopReply(const std::shared_ptr<Job>& job, StopReason why) {
    if (!job->inFlight() || job->stop != Stop::none) return;
    job->stop = why;
    if (!job->transfer) return;  // ended already: judged once the writer is idle
    // Ended here, at once: a caller that cancels finds the task gone and its files dropped
    // when the call returns. No callback of the transfer runs after its close.
    onEnded(job, AnswerEnd{EndKind::stopped, 0, QStringLiteral("stopped"), false});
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
        QObject* context = _context.get();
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
    if (job->ended && job->answerEnded) {
        const AnswerEnd end = *job->ended;
        onEnded(job, end);
        return;
    }
    // The writer made room after the transfer paused for it: its silence was ours.
    if (job->transfer && job->headersSeen) restartStall(job);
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