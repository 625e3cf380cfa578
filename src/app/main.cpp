// Entry point of the app library. The engine calls it on the UI thread, after the host has
// registered its plug-ins, with the host's command-line arguments as UTF-8.
#include <cstdio>
#include <exception>

#include "ui/app_main.h"
#include "utils/async/async.h"
#include "utils/log/xlog.h"
#include "utils/text_locale.h"

namespace tavrel {
namespace {
void reportEntryFailure(const char* what) noexcept {
    std::fprintf(stderr, "tavrel_app_main failed: %s\n", what);
    try {
        TdLog::e(QStringLiteral("main"),
                 QStringLiteral("start failed: ") + QString::fromUtf8(what));
    } catch (...) {
    }
}
}  // namespace
}  // namespace tavrel

#if defined(_WIN32)
#define TAVREL_APP_API extern "C" __declspec(dllexport)
#else
#define TAVREL_APP_API extern "C" __attribute__((visibility("default")))
#endif

// A C entry point: nothing may leave it. A failure to start is told on standard error and
// in the log, and the engine goes on without the app.
TAVREL_APP_API void tavrel_app_main(int argc, const char* const* argv) {
    try {
        // Before anything opens a file by name through a C library.
        tavrel::ensureUtf8CharacterType();
        QStringList arguments;
        for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
        tavrel::fireAndForget(tavrel::appMain(arguments), QStringLiteral("main"));
    } catch (const std::exception& e) {
        tavrel::reportEntryFailure(e.what());
    } catch (...) {
        tavrel::reportEntryFailure("unknown error");
    }
}
