#pragma once

// Background downloads over HTTPS with resume: bytes go to "<name>.part" and become
// "<name>" by one replace once whole; "<name>.part.state" keeps what a resume needs. The
// transfers run on the UI thread on a QNetworkAccessManager of its own with a bounded read
// buffer, or (without a proxy) on a TLS socket of a thread of each transfer; each piece is
// handed to a writer thread of the download, which writes it and starts its write-back, so
// the event loop never waits for the network, the file or the disk.
// Updates come through one stream for all tasks and through per-task observables.

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "facility/download/download_judge.h"
#include "facility/download/download_task.h"
#include "facility/download/update_stream.h"
#include "facility/net/http_client.h"
#include "utils/observable.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace tavrel::download {

struct HttpsGetHead;
struct HttpsGetEnd;
class PartWriter;

struct DownloadOptions {
    // A monotonic clock in milliseconds: paces the progress updates.
    std::function<std::int64_t()> nowMs;
    // A single-shot timer; resetting the returned handle stops it.
    std::function<Subscription(std::chrono::milliseconds, std::function<void()>)> startTimer;
    // The wait before retry number `n` (1, 2, ...).
    std::function<std::chrono::milliseconds(int n)> backoff;
    // From the start of a request until it is on the wire (TCP and TLS included).
    std::chrono::milliseconds connectTimeout{15000};
    // From then on, restarted whenever data arrives: a longer silence is a transport error.
    std::chrono::milliseconds stallTimeout{30000};
    // The TLS settings; the platform's when absent. Peer verification is always forced.
    std::optional<QSslConfiguration> tls;
    // The most the network layer buffers for one transfer, and so the most written at once;
    // also the size of each of the writer's buffers.
    std::int64_t readBufferSize = 256 * 1024;
    // The most handed to a download's writer and not yet written; beyond it the answer is
    // not read until the writer has caught up.
    std::int64_t maxQueuedBytes = 8 * 1024 * 1024;
    // The write-back of each this many bytes starts as soon as they are written (0: left to
    // the system until the final flush).
    std::int64_t writeBackEvery = 8 * 1024 * 1024;
    // The answers are read by a TLS socket of the manager on a thread of each transfer,
    // unless a proxy is in the way or an answer needs what only the network layer speaks;
    // false: always through the network layer.
    bool directTransfer = true;
    // The most a download may bring when its task names no bound of its own (-1: none).
    // Checked against the length an answer announces before its body, and against the bytes
    // as they come.
    std::int64_t maxBytes = kDefaultMaxDownloadBytes;
};

// The real clock, QTimer timers (precise) and back-off 1, 2, 4 s.
DownloadOptions defaultDownloadOptions();

// The last state and progress of one task, for a screen that follows it.
struct TaskObservables {
    Observable<std::optional<DownloadState>> state{std::nullopt};
    Observable<double> progress{0.0};
};

class DownloadManager {
public:
    static DownloadManager& getInstance();
    explicit DownloadManager(DownloadOptions options);
    ~DownloadManager();
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Continues from kept data: true only when a ".part" and its state (same URL, with a
    // validator) were there and a transfer now continues from the ".part"'s length. True
    // for a task already active (it gets no second transfer). Otherwise nothing happens.
    QCoro::Task<bool> resume(DownloadTask task);
    // Starts from byte 0 (kept data is dropped). False when the task was refused (reported
    // failed) or is active already.
    QCoro::Task<bool> enqueue(DownloadTask task);
    // Stops an active task, keeping its data; reported paused. False for no active task.
    QCoro::Task<bool> pause(QString taskId);
    // Stops a task of this run and deletes its partial data; reported canceled.
    QCoro::Task<bool> cancel(QString taskId);
    // Resumes when it can, else starts from 0; completes with the state the task ends in
    // (complete, notFound, failed, canceled or paused).
    QCoro::Task<DownloadState> download(DownloadTask task);

    // The MD5 (lower-case hex) of the file the task's last download completed, worked out
    // as its bytes arrived (md5WhileArriving), handed out once. None when the task did not
    // ask for it or the file was not written whole by that run (a resumed download): the
    // caller then reads the file.
    std::optional<QString> takeArrivalMd5(const QString& taskId);

    bool isActive(const QString& taskId) const;
    // The active task writing this final file (or its ".part"), if any.
    std::optional<QString> activeTaskWriting(const QString& filePath) const;

    UpdateStream<DownloadUpdate>& updates() { return _updates; }
    // Made on first use; lives as long as the manager.
    std::shared_ptr<TaskObservables> observe(const QString& taskId);

private:
    struct Job;

    std::shared_ptr<Job> makeJob(const DownloadTask& task) const;
    void start(const std::shared_ptr<Job>& job, bool fromKeptData);
    void sendRequest(const std::shared_ptr<Job>& job);
    void onHeaders(const std::shared_ptr<Job>& job);
    void takeHead(const std::shared_ptr<Job>& job, const AnswerHead& head);
    void sendDirect(const std::shared_ptr<Job>& job, const QNetworkRequest& request);
    void onGetHead(const std::shared_ptr<Job>& job, const HttpsGetHead& head);
    void onGetData(const std::shared_ptr<Job>& job);
    void onGetEnded(const std::shared_ptr<Job>& job, const HttpsGetEnd& end);
    void takeEnd(const std::shared_ptr<Job>& job, const AnswerEnd& end);
    void onData(const std::shared_ptr<Job>& job);
    void onFinished(const std::shared_ptr<Job>& job);
    void onWriterKick(const std::shared_ptr<Job>& job);
    PartWriter& writerOf(const std::shared_ptr<Job>& job);
    // The most taken from an answer at once: the read buffer, at least 4 KiB.
    std::int64_t pieceSize() const;
    void stopReply(const std::shared_ptr<Job>& job, StopReason why);
    void retryOrFail(const std::shared_ptr<Job>& job, const QString& why);
    void finish(const std::shared_ptr<Job>& job, DownloadState state, const QString& why);
    void complete(const std::shared_ptr<Job>& job);
    void progress(const std::shared_ptr<Job>& job);
    void report(const DownloadTask& task, DownloadState state);
    void closeFile(Job& job);
    static void deletePartial(const DownloadTask& task);

    DownloadOptions _options;
    net::TlsSettings _tls;  // made at the first request
    std::unique_ptr<QNetworkAccessManager> _network;
    UpdateStream<DownloadUpdate> _updates;
    Subscription _observing;
    std::map<QString, std::shared_ptr<Job>> _active;
    std::map<QString, DownloadTask> _known;  // every task of this run, by id
    std::map<QString, std::shared_ptr<TaskObservables>> _observables;
    std::map<QString, QString> _arrivalMd5;  // by task id, until taken
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tavrel::download
