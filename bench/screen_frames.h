#pragma once

// Frames that reach an X server's screen, counted from outside the program that draws them.
// Kept apart from the benchmarks' Qt code: the X headers define names Qt uses.
#include <memory>
#include <string>

namespace tavrel::bench {

// Whether the X display `name` (":90") takes a connection.
bool displayOpens(const std::string& name);

// Counts the frames that reach the screen of a display from the damage reports of the root
// window, each taken back at once (level "non-empty": a report only once new drawing
// follows the last take-back). Reports less than 4 ms apart are one frame: a program puts a
// frame on the screen in several requests.
class ScreenFrames {
public:
    explicit ScreenFrames(const std::string& display);
    ~ScreenFrames();
    ScreenFrames(const ScreenFrames&) = delete;
    ScreenFrames& operator=(const ScreenFrames&) = delete;

    // False without the display or its damage extension.
    bool ok() const;
    void setCounting(bool on);
    int frames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace tavrel::bench
