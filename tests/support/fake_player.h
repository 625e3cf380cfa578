#pragma once

// A player that records what its operations send to the core, in order, and lets a test
// publish the core's events through its state.
#include <string>
#include <vector>

#include "manager/media/player.h"

namespace tavrel::test {

class FakePlayer final : public IPlayer {
public:
    std::optional<std::int64_t> fakeHandle = 4242;
    std::set<std::string> decoders{"h264", "hevc"};
    std::vector<std::string> sent;  // "command a b" / "set name=value" / "prop name=value"
    int decoderReads = 0;
    bool paused = false;

    std::optional<std::int64_t> handle() const override { return fakeHandle; }
    bool setStringProperty(const std::string& name, const std::string& value) override {
        sent.push_back("prop " + name + "=" + value);
        return true;
    }
    std::set<std::string> decoderNames() override {
        ++decoderReads;
        return decoders;
    }
    using IPlayer::_state;

protected:
    void command(const std::vector<std::string>& args) override {
        std::string line = "command";
        for (const auto& a : args) line += " " + a;
        sent.push_back(line);
    }
    void setProperty(const std::string& name, const std::string& value) override {
        sent.push_back("set " + name + "=" + value);
    }
    bool pauseFlag() const override { return paused; }
};

}  // namespace tavrel::test
