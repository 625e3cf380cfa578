#include "engine/binary_messenger.h"

#include "engine/engine_log.h"
#include "engine/wake_target.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace tavrel::engine {

namespace {

enum class Side { app = 0, platform = 1 };

struct Delivery {
    bool isReply = false;
    Side target = Side::app;
    std::string channel;
    ByteBuffer bytes;
    BinaryReply reply;  // the sender's reply callback, or the callback a reply is for
};

class End : public BinaryMessenger {
public:
    End(Messenger::Core* core, Side side) : _core(core), _side(side) {}
    void send(const std::string& channel, ByteBuffer message, BinaryReply reply) const override;
    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

private:
    Messenger::Core* _core;
    Side _side;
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
    End appEnd{this, Side::app};
    End platformEnd{this, Side::platform};

    void post(Delivery d) {
        std::lock_guard lock(mutex);
        if (shutDown.load()) {
            engineLog("BinaryMessenger", "dropped " + std::string(d.isReply ? "reply" : "message") +
                                             " on channel \"" + d.channel + "\" after shutdown");
            return;
        }
        queue.push_back(std::move(d));
        if (!wakePending) {
            wakePending = true;
            wake->post();
        }
    }

    BinaryMessageHandler handlerFor(Side side, const std::string& channel) {
        std::lock_guard lock(mutex);
        auto& map = handlers[static_cast<int>(side)];
        auto it = map.find(channel);
        return it == map.end() ? BinaryMessageHandler() : it->second;
    }

    void setHandler(Side side, const std::string& channel, BinaryMessageHandler handler) {
        std::lock_guard lock(mutex);
        auto& map = handlers[static_cast<int>(side)];
        if (handler) {
            map[channel] = std::move(handler);
        } else {
            map.erase(channel);
        }
    }

    // The reply callback handed to a handler: sends the answer back once, from any thread.
    BinaryReply replierFor(const Delivery& d) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::weak_ptr<Core> self = weak_from_this();
        Side back = d.target == Side::app ? Side::platform : Side::app;
        return [self, answered, back, channel = d.channel, cb = d.reply](const ByteBuffer& bytes) {
            if (answered->exchange(true)) {
                engineLog("BinaryMessenger", "second reply on channel \"" + channel + "\" ignored");
                return;
            }
            if (!cb) return;
            auto core = self.lock();
            if (!core) return;
            core->post(Delivery{true, back, channel, bytes, cb});
        };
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
            if (d.isReply) {
                d.reply(d.bytes);
                continue;
            }
            BinaryReply reply = replierFor(d);
            if (auto handler = handlerFor(d.target, d.channel)) {
                handler(d.bytes, std::move(reply));
            } else {
                reply(ByteBuffer());
            }
        }
    }

    void stop() {
        WakeTarget* toDelete = nullptr;
        {
            std::lock_guard lock(mutex);
            if (shutDown.exchange(true)) return;
            queue.clear();
            handlers[0].clear();
            handlers[1].clear();
            toDelete = wake;
            wake = nullptr;
        }
        // Later, not now: stop() may run inside a delivery that this object is making. A
        // wake-up still pending finds the queue empty.
        if (toDelete) toDelete->deleteLater();
    }
};

namespace {

void End::send(const std::string& channel, ByteBuffer message, BinaryReply reply) const {
    Side target = _side == Side::app ? Side::platform : Side::app;
    _core->post(Delivery{false, target, channel, std::move(message), std::move(reply)});
}

void End::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) {
    _core->setHandler(_side, channel, std::move(handler));
}

}  // namespace

Messenger::Messenger() : _core(std::make_shared<Core>()) {
    std::weak_ptr<Core> core = _core;
    _core->wake = new WakeTarget([core] {
        if (auto c = core.lock()) c->drain();
    });
    if (QCoreApplication::instance()) _core->wake->moveToThread(QCoreApplication::instance()->thread());
}

Messenger::~Messenger() { shutdown(); }

BinaryMessenger* Messenger::appEnd() { return &_core->appEnd; }
BinaryMessenger* Messenger::platformEnd() { return &_core->platformEnd; }
void Messenger::shutdown() { _core->stop(); }
bool Messenger::isShutDown() const { return _core->shutDown.load(); }

}  // namespace tavrel::engine
