/*
 * Captures stack return addresses and turns them into readable lines on the one symboliser pool.
 * currentStackText captures and blocks until the text is made. captureStack and stackText split
 * the cheap capture from the slow lookup, so a caller can capture now and symbolise later.
 * symbolisedStackText awaits the lookup without blocking. addressStackText writes the raw
 * addresses with no lookup at all.
 */
#include "utils/stack_text.h"

#include <QCoroFuture>
#include <QStringList>
#include <boost/stacktrace.hpp>

#include "utils/async/compute.h"
#include "utils/log/xlogger_printer.h"

namespace tavrel {

namespace {

QString frameLine(int index, const boost::stacktrace::frame& f) {
    const std::string name = f.name();
    const std::string file = f.source_file();
    QString location =
        file.empty()
            ? QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(f.address()), 16)
            : XLogPrinter::sourcePath(file) + u':' + QString::number(f.source_line());
    return u'#' + QString::number(index) + QStringLiteral("   ") +
           QString::fromStdString(name.empty() ? std::string("??") : name) + QStringLiteral(" (") +
           location + u')';
}

}  // namespace

QString currentStackText() {
    // Skipping one frame leaves this function out; the maximum depth of size_t(-1) keeps every
    // frame.
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    CapturedStack captured;
    for (const boost::stacktrace::frame& f : stack)
        captured.addresses.push_back(reinterpret_cast<std::uintptr_t>(f.address()));
    // Made on the symboliser too, so no other thread reads and keeps a copy of the debug
    // information; the caller waits for it.
    return symboliserPool().run([captured] { return stackText(captured); }).result();
}

CapturedStack captureStack() {
    const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
    CapturedStack out;
    out.addresses.reserve(stack.size());
    for (const boost::stacktrace::frame& f : stack)
        out.addresses.push_back(reinterpret_cast<std::uintptr_t>(f.address()));
    return out;
}

QString stackText(const CapturedStack& stack) {
    QStringList lines;
    // The index is the count of lines already made, so frames number from 0 in capture order.
    for (const std::uintptr_t a : stack.addresses)
        lines << frameLine(int(lines.size()),
                           boost::stacktrace::frame(reinterpret_cast<const void*>(a)));
    return lines.join(u'\n');
}

QString addressStackText(const CapturedStack& stack) {
    QStringList lines;
    for (const std::uintptr_t a : stack.addresses)
        lines << u'#' + QString::number(lines.size()) + QStringLiteral("   ?? (0x") +
                     QString::number(quintptr(a), 16) + u')';
    return lines.join(u'\n');
}

void onSymboliser(std::function<void()> job) { symboliserPool().start(std::move(job)); }

void withCallerStackText(std::function<void(const QString& stack)> then) {
    // The stack is captured here on the calling thread before the job is queued, so it shows the
    // caller's frames and not the worker's.
    onSymboliser([stack = captureStack(), then = std::move(then)] { then(stackText(stack)); });
}

QCoro::Task<QString> symbolisedStackText(CapturedStack stack) {
    // Named, so that no temporary of the expression lives across the suspension.
    QFuture<QString> text =
        symboliserPool().run([stack = std::move(stack)] { return stackText(stack); });
    // The coroutine resumes once the pool's future holds the text.
    co_return co_await text;
}

}  // namespace tavrel
