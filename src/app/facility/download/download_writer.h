#pragma once

// The ".part"'s writes of one download on a thread of the download writers' pool, held for as
// long as the download writes: the transport's thread only
// hands the answer's pieces over, so neither the copies into the
// file, the digest, the resume state's flush nor a disk that makes writes wait hold it.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "facility/download/resume_state.h"
#include "platform/seam/files.h"

namespace tavrel::download {

// The open ".part" and what is known of its bytes. While a writer runs, its fields are the
// writer's alone; the owner reads them only once the writer is idle or gone.
struct PartFile {
    platform::Handle file = platform::kINVALID_FILE_HANDLE;
    std::int64_t written = 0;  // the ".part"'s length
    // The MD5 of the first `hashed` bytes, kept while the file is written from byte 0; it
    // stands for the file only while it covers every byte written.
    bool hashWhileArriving = false;
    std::unique_ptr<QCryptographicHash> md5;
    std::int64_t hashed = 0;
    // The most the ".part" may hold; a piece that would go past it is not written and fails
    // the writer. -1: no bound.
    std::int64_t maxBytes = -1;
};

struct WriteFailure {
    QString text;
    bool dropsPartial = false;  // the bytes kept are of no use (the body went past its bound)
};

// Beyond `maxQueued` bytes not yet written, `hasRoom` is false and `put` waits (the sender is
// held back through the transport's bounded buffer); the kick comes when there is room again,
// as it does when the writer becomes idle after it was asked, or fails. Every `writeBackEvery`
// bytes the write-back of the bytes since is started (not waited for), so the disk works
// during the transfer and the final flush has less left.
class PartWriter {
public:
    PartWriter(PartFile& part, std::int64_t maxQueued, std::int64_t pieceSize,
               std::int64_t writeBackEvery, std::function<void()> kick);
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Whether a piece may be handed over now: false while the queue is full (or the writer
    // failed), and then the kick comes with room again.
    bool hasRoom();
    // From a transport's thread: waits for room (until `stop`), then copies the piece into a
    // buffer the writer is done with and queues it. False once the writer failed or `stop`
    // is set.
    bool put(const char* data, qsizetype size, const std::atomic<bool>& stop);
    // Wakes a put waiting for room, to look at its stop flag (set before this).
    void wakePut();
    // The resume state, written (or removed, when absent) after the pieces handed before it
    // and before those after it. A failed write fails the writer.
    void handState(QString path, std::optional<ResumeState> state);
    // The ".part" cut back to nothing (the answer is a whole file where kept bytes were),
    // after the pieces handed before and before those after.
    void handTruncate();
    // Called (on the writer's thread) each time there is room again after hasRoom said no,
    // beside the kick: a transport that paused for room goes on. Replaces the one before.
    void setRoomHook(std::function<void()> hook);
    // True when nothing waits to be written; otherwise the kick comes once that is so.
    bool idleOrKickLater();
    std::optional<WriteFailure> failure();

private:
    struct Item {
        enum class Kind { piece, state, truncate } kind = Kind::piece;
        QByteArray piece;
        QString statePath;
        std::optional<ResumeState> state;
    };
    void run();
    bool write(const QByteArray& piece, WriteFailure* why);
    bool writeState(const Item& item, WriteFailure* why);
    bool truncate(WriteFailure* why);
    void queue(Item item);  // with _m held

    PartFile& _part;
    const std::int64_t _maxQueued;
    const std::int64_t _writeBackEvery;
    const std::function<void()> _kick;
    std::function<void()> _roomHook;  // under _m
    std::int64_t _backFrom = 0;       // the first byte whose write-back is not started
    const std::size_t _spareLimit;

    std::mutex _m;
    std::condition_variable _changed;
    std::condition_variable _room;  // a piece was written: put may go on
    std::deque<Item> _queue;
    std::vector<QByteArray> _spare;  // written pieces, kept for the next put
    std::int64_t _queued = 0;
    bool _busy = false, _quit = false, _failed = false;
    bool _wantRoom = false, _wantIdle = false;
    WriteFailure _failure;
    // Set once run() has returned on the pool's thread; shared with the job, so the job never
    // touches this object after it said so.
    struct Ended {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<Ended> _ended = std::make_shared<Ended>();
};

}  // namespace tavrel::download
