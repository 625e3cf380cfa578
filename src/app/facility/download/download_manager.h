#pragma once

// Background downloads over HTTPS with resume: bytes go to "<name>.part" and become
// "<name>" by one replace once whole; "<name>.part.state" keeps what a resume needs. The
// transfers run on the app's one HTTP transport (its worker thread); each piece of a body
// goes from there to a writer thread of the download, which writes it and starts its
// write-back, so the event loop never waits for the network, the file or the disk: it hears
// of the verdict on each head, of the bytes written and of each end.
// Updates come through one stream for all tasks and through per-task observables.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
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
#include "facility/net/curl_transport.h"
#include "utils/observable.h"

namespace tavrel::download {

class PartWriter;

struct DownloadOptions {
    // A monotonic clock in milliseconds: paces the progress updates.
    std::function<std::int64_t()> nowMs;
    // A single-shot timer; resetting the returned handle stops it.
    std::function<Subscription(std::chrono::milliseconds, std::function<void()>)> startTimer;
    // The wait before retry number `n` (1, 2, ...).
    std::function<std::chrono::milliseconds(int n)> backoff;
    // From the start of a request until its answer's head (TCP and TLS included).
    std::chrono::milliseconds connectTimeout{15000};
    // From then on, restarted whenever data arrives: a longer silence is a transport error.
    std::chrono::milliseconds stallTimeout{30000};
    // The TLS settings; the platform's when absent. Peer verification is always forced.
    std::optional<QSslConfiguration> tls;
    // The size the writer's spare buffers are counted in (the transport hands pieces of up
    // to its own buffer's size).
    std::int64_t readBufferSize = 256 * 1024;
    // The most handed to a download's writer and not yet written; beyond it the answer is
    // not read until the writer has caught up.
    std::int64_t maxQueuedBytes = 8 * 1024 * 1024;
    // The write-back of each this many bytes starts as soon as they are written (0: left to
    // the system until the final flush).
    std::int64_t writeBackEvery = 8 * 1024 * 1024;
    // Fewer body bytes than this within any window fail the answer as too slow (retried
    // from the ".part"): a body that trickles is no endless download. 0 bytes: no minimum.
    struct MinimumSpeed {
        std::int64_t bytes = 16 * 1024;
        std::chrono::milliseconds window{60000};
    } minimumSpeed;
    // Redirects followed at most (https only, each on a new connection when need be).
    int maxRedirects = 10;
    // The transport; the app's shared one when null (tests bring their own).
    net::CurlTransport* transport = nullptr;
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
    struct Transfer;

    std::shared_ptr<Job> makeJob(const DownloadTask& task) const;
    void start(const std::shared_ptr<Job>& job, bool fromKeptData);
    void sendRequest(const std::shared_ptr<Job>& job);
    static AnswerEnd endOf(const net::TransferResult& result, bool droppedEnough);
    void onHead(const std::shared_ptr<Job>& job, const HeadVerdict& verdict);
    void onData(const std::shared_ptr<Job>& job);
    void onEnded(const std::shared_ptr<Job>& job, const AnswerEnd& end);
    void takeEnd(const std::shared_ptr<Job>& job, const AnswerEnd& end);
    void onWriterKick(const std::shared_ptr<Job>& job);
    void restartStall(const std::shared_ptr<Job>& job);
    PartWriter& writerOf(const std::shared_ptr<Job>& job);
    // The most handed to the writer at once: the read buffer, at least 4 KiB.
    std::int64_t pieceSize() const;
    void stopReply(const std::shared_ptr<Job>& job, StopReason why);
    void retryOrFail(const std::shared_ptr<Job>& job, const QString& why);
    void finish(const std::shared_ptr<Job>& job, DownloadState state, const QString& why);
    void complete(const std::shared_ptr<Job>& job);
    void progress(const std::shared_ptr<Job>& job);
    void report(const DownloadTask& task, DownloadState state);
    void closeFile(Job& job);
    static void deletePartial(const DownloadTask& task);
    const std::shared_ptr<const net::TrustRoots>& trust();  // made at the first request
    net::CurlTransport& transport();

    DownloadOptions _options;
    std::shared_ptr<const net::TrustRoots> _trust;
    // The context of the posts from the transport's worker and the writers: it goes after
    // every job, and with them every writer and every open transfer.
    std::unique_ptr<QObject> _context;
    UpdateStream<DownloadUpdate> _updates;
    Subscription _observing;
    std::map<QString, std::shared_ptr<Job>> _active;
    std::map<QString, DownloadTask> _known;  // every task of this run, by id
    std::map<QString, std::shared_ptr<TaskObservables>> _observables;
    std::map<QString, QString> _arrivalMd5;  // by task id, until taken
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tavrel::download
