#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

#include "engine/engine_log.h"
#include "engine/large_buffers.h"
#include "engine/wake_target.h"

namespace tavrel::engine {

namespace {

enum class Side { app = 0, platform = 1 };

Side otherSide(Side s) { return s == Side::app ? Side::platform : Side::app; }

// What waits in the queue. Reply callbacks never travel in it: they stay in the core's
// table of pending replies (keyed by id), so they are only ever called and destroyed on
// the UI thread, whichever thread answers or drops the reply.
struct Delivery {
    enum class Kind { message, reply, release };
    Kind kind = Kind::message;
    Side target = Side::app;
    std::string channel;
    ByteBuffer bytes;
    uint64_t replyId = 0;  // 0: the sender wants no reply
};

}  // namespace

// Everything crosses threads through this one locked queue; the UI thread is woken by a
// queued call that carries no data, so Qt never owns a message.
struct Messenger::Core : std::enable_shared_from_this<Messenger::Core> {
    std::mutex mutex;
    std::deque<Delivery> queue;
    bool wakePending = false;
    std::atomic<bool> shutDown{false};
    WakeTarget* wake = nullptr;  // lives on the UI thread; deleted at shutdown
    std::map<std::string, BinaryMessageHandler> handlers[2];
    std::map<uint64_t, BinaryReply> pendingReplies;
    uint64_t nextReplyId = 1;

    // Caller holds the lock.
    void enqueueLocked(Delivery d) {
        queue.push_back(std::move(d));
        if (!wakePending) {
            wakePending = true;
            wake->post();
        }
    }

    void sendMessage(Side target, const std::string& channel, ByteBuffer bytes, BinaryReply reply) {
        {
            std::lock_guard lock(mutex);
            if (!shutDown.load()) {
                uint64_t id = 0;
                if (reply) {
                    id = nextReplyId++;
                    pendingReplies.emplace(id, std::move(reply));
                }
                enqueueLocked(
                    Delivery{Delivery::Kind::message, target, channel, std::move(bytes), id});
                return;
            }
        }
        logDropped("message", channel);
    }

    // A reply to, or the release of, a pending reply callback; from any thread.
    void sendAnswer(Delivery::Kind kind, Side target, const std::string& channel, ByteBuffer bytes,
                    uint64_t id) {
        {
            std::lock_guard lock(mutex);
            if (!shutDown.load()) {
                enqueueLocked(Delivery{kind, target, channel, std::move(bytes), id});
                return;
            }
        }
        if (kind == Delivery::Kind::reply) logDropped("reply", channel);
    }

    static void logDropped(const char* what, const std::string& channel) {
        engineLog("BinaryMessenger", "dropped " + std::string(what) + " on channel \"" + channel +
                                         "\" after shutdown");
    }

    BinaryMessageHandler handlerFor(Side side, const std::string& channel) {
        std::lock_guard lock(mutex);
        auto& map = handlers[static_cast<int>(side)];
        auto it = map.find(channel);
        return it == map.end() ? BinaryMessageHandler() : it->second;
    }

    void setHandler(Side side, const std::string& channel, BinaryMessageHandler handler) {
        BinaryMessageHandler previous;  // destroyed outside the lock
        std::lock_guard lock(mutex);
        if (shutDown.load()) return;
        auto& map = handlers[static_cast<int>(side)];
        if (handler) {
            auto& slot = map[channel];
            previous = std::move(slot);
            slot = std::move(handler);
        } else if (auto it = map.find(channel); it != map.end()) {
            previous = std::move(it->second);
            map.erase(it);
        }
    }

    BinaryReply takeReply(uint64_t id) {
        std::lock_guard lock(mutex);
        auto node = pendingReplies.extract(id);
        return node ? std::move(node.mapped()) : BinaryReply();
    }

    // The state behind the reply callback handed to a handler. It answers once, from any
    // thread; let go of unanswered, it releases the sender's callback on the UI thread.
    struct ReplyState {
        std::weak_ptr<Core> core;
        Side back;
        std::string channel;
        uint64_t id;
        std::atomic<bool> answered{false};

        ReplyState(std::weak_ptr<Core> c, Side b, std::string ch, uint64_t i)
            : core(std::move(c)), back(b), channel(std::move(ch)), id(i) {}
        ReplyState(const ReplyState&) = delete;
        ReplyState& operator=(const ReplyState&) = delete;

        ~ReplyState() {
            if (answered.load() || id == 0) return;
            if (auto c = core.lock())
                c->sendAnswer(Delivery::Kind::release, back, channel, ByteBuffer(), id);
        }

        void answer(const ByteBuffer& bytes) {
            if (answered.exchange(true)) {
                engineLog("BinaryMessenger", "second reply on channel \"" + channel + "\" ignored");
                return;
            }
            deliver(bytes);
        }

        // The answer of a handler that failed, unless it had answered already.
        void answerIfOpen(const ByteBuffer& bytes) {
            if (!answered.exchange(true)) deliver(bytes);
        }

    private:
        void deliver(const ByteBuffer& bytes) {
            if (id == 0) return;
            if (auto c = core.lock()) {
                c->sendAnswer(Delivery::Kind::reply, back, channel, bytes, id);
            } else {
                logDropped("reply", channel);
            }
        }
    };

    void deliverMessage(Delivery& d) {
        auto state = std::make_shared<ReplyState>(weak_from_this(), otherSide(d.target), d.channel,
                                                  d.replyId);
        BinaryReply reply = [state](const ByteBuffer& bytes) { state->answer(bytes); };
        BinaryMessageHandler handler = handlerFor(d.target, d.channel);
        if (!handler) {
            reply(ByteBuffer());
            return;
        }
        // A throwing handler must not leave the event loop nor hold up the batch: it
        // answers empty, and the calls behind it run.
        try {
            handler(d.bytes, std::move(reply));
        } catch (...) {
            engineLog("BinaryMessenger", "handler on channel \"" + d.channel + "\" threw: " +
                                             describeException(std::current_exception()));
            state->answerIfOpen(ByteBuffer());
        }
    }

    void deliverReply(Delivery& d) {
        BinaryReply callback = takeReply(d.replyId);
        if (!callback) return;
        try {
            callback(d.bytes);
        } catch (...) {
            engineLog("BinaryMessenger", "reply callback on channel \"" + d.channel + "\" threw: " +
                                             describeException(std::current_exception()));
        }
    }

    void drain() {
        std::deque<Delivery> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(queue);
            wakePending = false;
        }
        for (auto& d : batch) {
            if (shutDown.load()) return;
            switch (d.kind) {
            case Delivery::Kind::message:
                deliverMessage(d);
                break;
            case Delivery::Kind::reply:
                deliverReply(d);
                break;
            case Delivery::Kind::release:
                takeReply(d.replyId);
                break;
            }
            // Read and done with: a large message's memory serves the next one.
            large_buffers::giveBack(std::move(d.bytes));
        }
    }

    // UI thread.
    void stop() {
        WakeTarget* toDelete = nullptr;
        std::deque<Delivery> queued;
        std::map<std::string, BinaryMessageHandler> oldHandlers[2];
        std::map<uint64_t, BinaryReply> oldReplies;
        {
            std::lock_guard lock(mutex);
            if (shutDown.exchange(true)) return;
            queued.swap(queue);
            oldHandlers[0].swap(handlers[0]);
            oldHandlers[1].swap(handlers[1]);
            oldReplies.swap(pendingReplies);
            toDelete = wake;
            wake = nullptr;
        }
        // Later, not now: stop() may run inside a delivery that this object is making. A
        // wake-up still pending finds the queue empty.
        if (toDelete) toDelete->deleteLater();
        // The handlers and reply callbacks go here, on the UI thread, outside the lock.
    }
};

namespace {

class End : public BinaryMessenger {
public:
    End(std::weak_ptr<Messenger::Core> core, Side side) : _core(std::move(core)), _side(side) {}

    void send(const std::string& channel, ByteBuffer message, BinaryReply reply) const override {
        if (auto core = _core.lock()) {
            core->sendMessage(otherSide(_side), channel, std::move(message), std::move(reply));
        } else {
            Messenger::Core::logDropped("message", channel);
        }
    }

    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (auto core = _core.lock()) core->setHandler(_side, channel, std::move(handler));
    }

private:
    std::weak_ptr<Messenger::Core> _core;
    Side _side;
};

}  // namespace

std::shared_ptr<BinaryMessenger> holdEnd(BinaryMessenger* end) {
    if (!end) return nullptr;
    if (auto shared = end->weak_from_this().lock()) return shared;
    return std::shared_ptr<BinaryMessenger>(std::shared_ptr<void>(), end);
}

Messenger::Messenger()
    : _core(std::make_shared<Core>()),
      _appEnd(std::make_shared<End>(_core, Side::app)),
      _platformEnd(std::make_shared<End>(_core, Side::platform)) {
    std::weak_ptr<Core> core = _core;
    _core->wake = new WakeTarget([core] {
        if (auto c = core.lock()) c->drain();
    });
    if (QCoreApplication::instance())
        _core->wake->moveToThread(QCoreApplication::instance()->thread());
}

Messenger::~Messenger() { shutdown(); }

BinaryMessenger* Messenger::appEnd() { return _appEnd.get(); }
BinaryMessenger* Messenger::platformEnd() { return _platformEnd.get(); }
void Messenger::shutdown() { _core->stop(); }
bool Messenger::isShutDown() const { return _core->shutDown.load(); }

}  // namespace tavrel::engine
