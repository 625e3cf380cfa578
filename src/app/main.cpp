// Entry point of the app library. The engine calls it on the UI thread, after the host has
// registered its plug-ins, with the host's command-line arguments as UTF-8.
#include "ui/app_main.h"
#include "utils/async.h"
#include "utils/text_locale.h"

#if defined(_WIN32)
#define TAVREL_APP_API extern "C" __declspec(dllexport)
#else
#define TAVREL_APP_API extern "C" __attribute__((visibility("default")))
#endif

TAVREL_APP_API void tavrel_app_main(int argc, const char* const* argv) {
    // Before anything opens a file by name through a C library.
    tavrel::ensureUtf8CharacterType();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
    tavrel::fireAndForget(tavrel::appMain(arguments), QStringLiteral("main"));
}
