#pragma once

// A scripted game monitor: records every registration, answers with a set error or holds
// the answer until released, and lets the test send status events.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "manager/gaming/ravost.h"
#include "manager/ota/shared_completion.h"

namespace tavrel::test {

class FakeRavost final : public RavostPlatform {
public:
    struct Call {
        int platform;
        QString gameId, exeName;
    };
    std::vector<Call> calls;
    std::optional<RavostError> answer;
    // When set, the next registrations wait for it to complete.
    std::shared_ptr<SharedCompletion> hold;
    GameStatusStream stream;
    int streamRequests = 0;

    QCoro::Task<std::optional<RavostError>> addGame(int platform, QString gameId,
                                                    QString exeName) override {
        calls.push_back({platform, gameId, exeName});
        if (auto h = hold) co_await SharedCompletion::wait(h);
        co_return answer;
    }
    GameStatusStream& onAllGameStatusStream() override {
        ++streamRequests;
        return stream;
    }
};

struct InstalledPlatform {
    explicit InstalledPlatform(RavostPlatform* p) { RavostPlatform::setInstance(p); }
    ~InstalledPlatform() { RavostPlatform::setInstance(nullptr); }
    InstalledPlatform(const InstalledPlatform&) = delete;
    InstalledPlatform& operator=(const InstalledPlatform&) = delete;
};

}  // namespace tavrel::test
