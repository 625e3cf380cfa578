// Entry point of the app library. The engine calls it on the UI thread with the host's
// command-line arguments; start-up proper arrives with the host programs.
#include "dimension.h"

#if defined(_WIN32)
#  define TAVREL_APP_API extern "C" __declspec(dllexport)
#else
#  define TAVREL_APP_API extern "C" __attribute__((visibility("default")))
#endif

TAVREL_APP_API int tavrel_app_main(int argc, const char* const* argv) {
    (void)argc;
    (void)argv;
    tavrel::Dimension::getInstance().initDimension();
    return 0;
}
