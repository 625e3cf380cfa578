// Entry point of the app library. The engine calls it on the UI thread, after the host has
// registered its plug-ins, with the host's command-line arguments as UTF-8.
#include "engine/host_version.h"
#include "ui/app_main.h"
#include "utils/app_paths.h"
#include "utils/async.h"
#include "utils/text_locale.h"

#if defined(_WIN32)
#define TAVREL_APP_API extern "C" __declspec(dllexport)
#else
#define TAVREL_APP_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The host's version record from the engine: this library links a platform layer of its
// own, which knows the program's version only from what the host published.
void adoptHostVersion() {
    const TavrelHostVersion* record = tavrel::engine::hostVersion();
    if (!record || record->size < sizeof(TavrelHostVersion)) {
        tavrel::adoptHostVersionData(nullptr);
        return;
    }
    tavrel::HostVersionHandOver data;
    for (std::uint32_t i = 0; i < record->textCount; ++i) {
        const TavrelHostVersionText& t = record->texts[i];
        if (t.name && t.value) data.texts.emplace_back(t.name, t.value);
    }
    for (std::size_t i = 0; i < 4; ++i) data.fileVersion[i] = record->fileVersion[i];
    tavrel::adoptHostVersionData(&data);
}

}  // namespace

TAVREL_APP_API void tavrel_app_main(int argc, const char* const* argv) {
    // Before anything opens a file by name through a C library.
    tavrel::ensureUtf8CharacterType();
    adoptHostVersion();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
    tavrel::fireAndForget(tavrel::appMain(arguments), QStringLiteral("main"));
}
