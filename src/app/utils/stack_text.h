#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrel {

// The caller's stack, one frame a line ("#N   function (path:line)"), with source paths
// written as the logger writes them (never the build machine's absolute paths). Symbolising
// reads the binaries' debug information, which takes long the first time: this waits for the
// symboliser thread to make it; the UI thread captures with captureStack and awaits
// symbolisedStackText instead.
QString currentStackText();

// The caller's frames as return addresses: cheap, no symbols looked up.
struct CapturedStack {
    std::vector<std::uintptr_t> addresses;
};
CapturedStack captureStack();

// The text of captured frames, in the form of currentStackText.
QString stackText(const CapturedStack& stack);
// The frames' return addresses alone, one a line ("#N   ?? (0x…)", as the logger writes a
// stack whose symbols are not made yet): no debug information read, nothing waited for.
QString addressStackText(const CapturedStack& stack);
// The same, made on the one worker that symbolises (it keeps the debug information it read).
QCoro::Task<QString> symbolisedStackText(CapturedStack stack);

// Runs `job` on that worker, after the jobs handed to it before. Every stack of the process
// is symbolised there (the logger's too), so each binary's debug information is read once,
// by one thread, and kept.
void onSymboliser(std::function<void()> job);
// The caller's stack taken now and its text given to `then` on that worker.
void withCallerStackText(std::function<void(const QString& stack)> then);

}  // namespace tavrel
