/*
 * Moves a download's file writes off the transport's thread. put and the hand* calls append items
 * to a queue under _m, and run(), started on the download writers' pool by the constructor, takes
 * them one at a time and writes pieces, resume states or a truncation to the PartFile with _m
 * released. _queued counts the capacity of queued buffers; it drives put's waiting and hasRoom's
 * answer, and it fires the room hook and kick once it falls to half the bound. Written buffers
 * come back as spares for the next put. A failure drops the queue and is kept for failure(); the
 * destructor waits for run() to end.
 */
#include "facility/download/download_writer.h"

#include <algorithm>
#include <cstring>

#include "utils/async/compute.h"

namespace tavrel::download {

using platform::filesApi;

namespace {
// The platform's wide-character file calls take the path as UTF-16.
std::u16string w(const QString& s) { return s.toStdU16String(); }
}  // namespace

// _backFrom starts at the bytes already in the file, so the first write-back covers only new
// bytes. _spareLimit is how many pieces of pieceSize fit in maxQueued, plus two: 8 MiB and 1 MiB
// give 10, and a pieceSize of 0 or less counts as 1.
PartWriter::PartWriter(PartFile& part, std::int64_t maxQueued, std::int64_t pieceSize,
                       std::int64_t writeBackEvery, std::function<void()> kick)
    : _part(part),
      _maxQueued(maxQueued),
      _writeBackEvery(writeBackEvery),
      _kick(std::move(kick)),
      _backFrom(part.written),
      _spareLimit(static_cast<std::size_t>(maxQueued / std::max<std::int64_t>(pieceSize, 1)) + 2) {
    // The job holds its own copy of the shared Ended block, so the flag it sets is never freed
    // under it, and this stays valid for all of run() because the destructor returns only after
    // done is set.
    downloadWriterPool().start([this, ended = _ended] {
        run();
        std::lock_guard g(ended->m);
        ended->done = true;
        ended->cv.notify_all();
    });
}

PartWriter::~PartWriter() {
    {
        // Under _m, _quit makes run() return at its next wait, once the item it is writing, if
        // any, is done; clearing the queue drops items not yet written.
        std::lock_guard g(_m);
        _quit = true;
        _queue.clear();
    }
    _changed.notify_all();
    _room.notify_all();
    // What run() uses goes with this object: it waits for the job to end.
    std::unique_lock g(_ended->m);
    _ended->cv.wait(g, [&] { return _ended->done; });
}

// When the queue is full the wish is recorded, so run() fires the room hook and kick once _queued
// falls to half of _maxQueued. A failed writer answers false without the wish, as its kick came
// with the failure.
bool PartWriter::hasRoom() {
    std::lock_guard g(_m);
    if (_failed) return false;
    if (_queued < _maxQueued) return true;
    _wantRoom = true;
    return false;
}

void PartWriter::queue(Item item) {
    // Capacity rather than size is counted, since that is the memory the buffer holds; state and
    // truncate items carry an empty piece and count nothing. run() subtracts the same capacity
    // once the item is done.
    _queued += item.piece.capacity();
    _queue.push_back(std::move(item));
    _changed.notify_all();
}

void PartWriter::handState(QString path, std::optional<ResumeState> state) {
    std::lock_guard g(_m);
    if (_failed) return;
    Item item;
    item.kind = Item::Kind::state;
    item.statePath = std::move(path);
    item.state = std::move(state);
    queue(std::move(item));
}

void PartWriter::handTruncate() {
    std::lock_guard g(_m);
    if (_failed) return;
    Item item;
    item.kind = Item::Kind::truncate;
    queue(std::move(item));
}

void PartWriter::setRoomHook(std::function<void()> hook) {
    std::lock_guard g(_m);
    _roomHook = std::move(hook);
}

bool PartWriter::put(const char* data, qsizetype size, const std::atomic<bool>& stop) {
    std::unique_lock g(_m);
    // The wait is in 20 ms slices so the stop flag is seen without a notify; wakePut shortens it.
    while (!_failed && _queued >= _maxQueued) {
        if (stop.load(std::memory_order_relaxed)) return false;
        _room.wait_for(g, std::chrono::milliseconds(20));
    }
    if (_failed || _quit) return false;
    QByteArray buffer;
    // Spares are taken from the back until one can hold size bytes without growing; a spare too
    // small is let go when the next replaces it, and with none large enough resize allocates.
    while (!_spare.empty() && buffer.capacity() < size) {
        buffer = std::move(_spare.back());
        _spare.pop_back();
    }
    // The copy runs without _m so run() can go on meanwhile; the flags are checked again after,
    // since the writer may have failed or begun quitting during it.
    g.unlock();
    buffer.resize(size);
    std::memcpy(buffer.data(), data, static_cast<std::size_t>(size));
    g.lock();
    if (_failed || _quit) return false;
    Item item;
    item.piece = std::move(buffer);
    queue(std::move(item));
    return true;
}

void PartWriter::wakePut() {
    { std::lock_guard g(_m); }  // a put between its check and its wait gets the notice
    _room.notify_all();
}

bool PartWriter::idleOrKickLater() {
    std::lock_guard g(_m);
    // _busy covers the item run() has popped but not finished, which an empty queue alone would
    // miss.
    if (_queue.empty() && !_busy) return true;
    _wantIdle = true;
    return false;
}

std::optional<WriteFailure> PartWriter::failure() {
    std::lock_guard g(_m);
    if (!_failed) return std::nullopt;
    return _failure;
}

// Each item is done with _m released, so put and the hand* calls go on meanwhile; the bookkeeping
// and the decisions on failure, room and idle are made with _m held afterwards.
void PartWriter::run() {
    std::unique_lock g(_m);
    for (;;) {
        _changed.wait(g, [&] { return _quit || !_queue.empty(); });
        if (_quit) return;
        Item item = std::move(_queue.front());
        _queue.pop_front();
        _busy = true;
        g.unlock();
        WriteFailure why;
        bool ok = true;
        switch (item.kind) {
        case Item::Kind::piece:
            ok = write(item.piece, &why);
            break;
        case Item::Kind::state:
            ok = writeState(item, &why);
            break;
        case Item::Kind::truncate:
            ok = truncate(&why);
            break;
        }
        g.lock();
        _busy = false;
        // _queued drops only after the write, so bytes being written still count against the
        // bound.
        _queued -= item.piece.capacity();
        // No more spares than can be handed over before the queue is full, so the spares and
        // the queue together stay within its bound.
        if (item.kind == Item::Kind::piece && _spare.size() < _spareLimit) {
            item.piece.resize(0);  // keeps its memory
            _spare.push_back(std::move(item.piece));
        }
        bool kick = false;
        std::function<void()> room;
        // After a failure, queued items are dropped unwritten and later hand* and put calls
        // refuse, so nothing lands after the failing write.
        if (!ok) {
            _failed = true;
            _failure = why;
            _queue.clear();
            _queued = 0;
            kick = true;
        }
        // Room is signalled at half the bound, not just under it: with _maxQueued 8 MiB a full
        // queue wakes the transport only at 4 MiB or less, so it does not resume for each single
        // piece.
        if (_wantRoom && _queued <= _maxQueued / 2) {
            _wantRoom = false;
            kick = true;
            room = _roomHook;
        }
        if (_wantIdle && _queue.empty()) {
            _wantIdle = false;
            kick = true;
        }
        // put is woken after every item, not only at half the bound, since its own test is just
        // _queued below _maxQueued.
        _room.notify_all();
        // The hook and kick run without _m, so they may call back into this writer without
        // deadlock.
        if (room || kick) {
            g.unlock();
            if (room) room();
            if (kick) _kick();
            g.lock();
        }
    }
}

// Moves to byte 0 and cuts the file there, then resets the length, digest and write-back start, so
// the next piece is hashed and written back as in a fresh file.
bool PartWriter::truncate(WriteFailure* why) {
    auto& f = filesApi();
    if (!f.setFilePointerEx(_part.file, 0, nullptr, platform::kFILE_BEGIN) ||
        !f.setEndOfFile(_part.file)) {
        why->text = QStringLiteral("truncating failed (%1)").arg(f.getLastError());
        return false;
    }
    _part.written = 0;
    _part.md5.reset();
    _part.hashed = 0;
    _backFrom = 0;
    return true;
}

bool PartWriter::writeState(const Item& item, WriteFailure* why) {
    // An absent state removes the file if it exists; the delete's result is not checked, so this
    // branch always succeeds.
    if (!item.state) {
        const std::u16string path = w(item.statePath);
        auto& f = filesApi();
        const std::uint32_t a = f.getFileAttributesW(path.c_str());
        if (a != platform::kINVALID_FILE_ATTRIBUTES) f.deleteFileW(path.c_str());
        return true;
    }
    if (writeResumeState(item.statePath, *item.state)) return true;
    why->text = QStringLiteral("writing the resume state failed");
    return false;
}

bool PartWriter::write(const QByteArray& piece, WriteFailure* why) {
    auto& f = filesApi();
    PartFile& part = _part;
    const auto size = static_cast<std::uint32_t>(piece.size());
    // Example: maxBytes 1000, written 900 and a piece of 200 give 1100, so the piece is refused
    // whole and the 900 bytes are marked of no use.
    if (part.maxBytes >= 0 && part.written + std::int64_t(size) > part.maxBytes) {
        // Not written at all: the disk holds no more than the bound, whatever the server sends.
        why->text = QStringLiteral("the body goes past the %1 bytes allowed").arg(part.maxBytes);
        why->dropsPartial = true;
        return false;
    }
    if (part.hashWhileArriving && part.written == 0) {
        // The file starts from its first byte here (a first start, or kept bytes dropped).
        part.md5 = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
        part.hashed = 0;
    }
    std::uint32_t n = 0;
    const bool ok = f.writeFile(part.file, piece.constData(), size, &n);
    const std::uint32_t error = ok ? 0 : f.getLastError();
    // A digest whose hashed count differs from written cannot stand for the file, and the bytes it
    // lacks cannot be fed in, so it is dropped rather than extended.
    if (part.md5 && part.hashed != part.written) part.md5.reset();  // cut or moved on
    if (part.md5) {
        // Only the n bytes that reached the file are hashed, and written grows by n even on
        // failure, so hashed and written keep matching the file after a short write.
        part.md5->addData(QByteArrayView(piece.constData(), n));
        part.hashed += n;
    }
    part.written += n;
    if (!ok || n != size) {
        why->text = QStringLiteral("write failed (%1)").arg(error);
        return false;
    }
    if (_writeBackEvery <= 0) return true;
    if (part.written < _backFrom) _backFrom = part.written;  // started again from byte 0
    // Example: with _writeBackEvery 4 MiB and _backFrom 0, once written reaches 4 MiB or more the
    // range from 0 to written is started and _backFrom moves to written.
    if (part.written - _backFrom >= _writeBackEvery) {
        // A hint only: the final flush makes the file durable and reports what fails.
        f.writeBackRange(part.file, _backFrom, part.written - _backFrom, false);
        _backFrom = part.written;
    }
    return true;
}

}  // namespace tavrel::download
