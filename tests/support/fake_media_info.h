/*
 * Stands in for the media-information interface, answering from a per-path Script: whether open
 * yields a handle, which texts get returns, which calls throw, and whether open blocks until
 * released. Each handle is a heap copy of the path's Script taken at open, so get and close read
 * that copy and later scripting only affects later opens. Public atomic counters record each call
 * and the handles created but not yet deleted, so a test can check that every opened handle
 * reaches deleteHandle.
 */
#pragma once

// A scripted media-information reader: per file, whether open gives a handle, the texts of
// the parameters and which parameter throws. Counts every call and the handles still open.

#include <QHash>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "facility/media_info/media_info.h"

namespace tavrel::test {

class FakeMediaInfo : public IMediaInfo {
public:
    struct Script {
        // When false, open still counts and still honours holdsOpen, then returns a null handle
        // that openHandles does not count.
        bool opens = true;
        std::map<QString, QString> texts;  // parameter -> text; missing ones give ""
        QString throwingParameter;         // get of this parameter throws
        bool closeThrows = false;
        bool holdsOpen = false;  // open waits until releaseHeldOpens(), as on a named pipe
    };

    // A file that opens and reads as a video of these facts.
    static Script video(const QString& width, const QString& height,
                        const QString& duration = QStringLiteral("1000"),
                        const QString& format = QStringLiteral("AVC")) {
        // Only these four parameters answer; any other parameter read through a handle made from
        // this Script gives an empty string.
        Script s;
        s.texts = {{QStringLiteral("Duration/String2"), duration},
                   {QStringLiteral("Width"), width},
                   {QStringLiteral("Height"), height},
                   {QStringLiteral("Format"), format}};
        return s;
    }

    // Files not scripted open and read as 1920 x 1080.
    void script(const QString& nativePath, Script s) {
        std::lock_guard g(_lock);
        _scripts[nativePath] = std::move(s);
    }
    // While false, open, get, close and deleteHandle throw MediaInfoError, after open, close and
    // deleteHandle have bumped their counters.
    void setUsable(bool usable) { _usable = usable; }

    bool usable() const override { return _usable; }
    Handle open(const QString& nativePath, const QString&) override {
        ++opens;
        if (!_usable) throw MediaInfoError("the media-information library is not loaded");
        const Script s = scriptFor(nativePath);
        if (s.holdsOpen) {
            std::unique_lock g(_lock);
            ++heldOpens;
            // Once releaseHeldOpens has run the flag stays set, so held opens that arrive later
            // pass straight through.
            _released.wait(g, [&] { return _releaseHeld; });
        }
        if (!s.opens) return nullptr;
        std::lock_guard g(_lock);
        auto* h = new Script(s);
        ++openHandles;
        return h;
    }
    QString get(Handle handle, MediaStreamKind stream, std::size_t number, const QString& parameter,
                MediaInfoKind info, MediaInfoKind search) override {
        if (!_usable) throw MediaInfoError("the media-information library is not loaded");
        if (!handle) throw MediaInfoError("no handle");
        // Only video stream 0, read as text by name, is expected; any other query is a
        // logic_error, so a test sees the wrong query rather than an empty answer.
        if (stream != MediaStreamKind::video || number != 0 || info != MediaInfoKind::text ||
            search != MediaInfoKind::name) {
            throw std::logic_error("unexpected stream or kind");
        }
        const auto* s = static_cast<Script*>(handle);
        if (parameter == s->throwingParameter) throw std::runtime_error("get failed");
        const auto it = s->texts.find(parameter);
        return it == s->texts.end() ? QString() : it->second;
    }
    // Close neither frees the handle nor lowers openHandles; only deleteHandle does, so a close
    // without a delete leaves the count raised.
    void close(Handle handle) override {
        ++closes;
        if (!_usable) throw MediaInfoError("the media-information library is not loaded");
        if (!handle) throw MediaInfoError("close of a null handle");
        if (static_cast<Script*>(handle)->closeThrows) throw std::runtime_error("close failed");
    }
    void deleteHandle(Handle handle) override {
        ++deletes;
        if (!_usable) throw MediaInfoError("the media-information library is not loaded");
        if (!handle) throw MediaInfoError("delete of a null handle");
        delete static_cast<Script*>(handle);
        --openHandles;
    }

    void releaseHeldOpens() {
        std::lock_guard g(_lock);
        _releaseHeld = true;
        _released.notify_all();
    }

    std::atomic<int> opens = 0;
    std::atomic<int> heldOpens = 0;
    std::atomic<int> closes = 0;
    std::atomic<int> deletes = 0;
    std::atomic<int> openHandles = 0;

private:
    // Copies the Script under the lock, so a concurrent script() cannot change it mid-open;
    // unscripted paths get a 1920 x 1080 video with duration "1000" and format "AVC".
    Script scriptFor(const QString& path) {
        std::lock_guard g(_lock);
        const auto it = _scripts.find(path);
        return it == _scripts.end() ? video(QStringLiteral("1920"), QStringLiteral("1080"))
                                    : it->second;
    }

    std::mutex _lock;
    std::condition_variable _released;
    bool _releaseHeld = false;
    std::map<QString, Script> _scripts;
    std::atomic<bool> _usable = true;
};

}  // namespace tavrel::test
