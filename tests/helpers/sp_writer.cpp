// Rewrites the preference store's file of the machine in $TAVREL_MACHINE again and again,
// so a test can kill it in the middle of a write.
//   sp_writer pause  - writes round 1, then stops inside round 2 between the finished
//                      temporary file and the replace, prints "mid" and waits on stdin
//   sp_writer loop   - writes rounds 1, 2, 3, ... and prints "wrote <n>" after each
//   sp_writer quit   - changes rounds 1 to 200 of the process's store without waiting for
//                      any write, prints "changed 200" and ends the process with exit(0)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edition/dimension.h"
#include "manager/database/sp.h"
#include "utils/app_paths.h"

using tavrel::PreferenceStore;

int main(int argc, char** argv) {
    const bool pause = argc > 1 && std::strcmp(argv[1], "pause") == 0;
    tavrel::Dimension::getInstance().initDimension();
    const auto dir = tavrel::applicationSupportDir();
    if (!dir) {
        std::fprintf(stderr, "no application-support folder\n");
        return 2;
    }
    const QString path = *dir + QLatin1Char('\\') + QString::fromLatin1(PreferenceStore::kFileName);
    // Big enough that a write takes a while.
    const std::string payload(256 * 1024, 'p');
    if (argc > 1 && std::strcmp(argv[1], "quit") == 0) {
        PreferenceStore& shared = PreferenceStore::instance(path);
        for (std::int64_t round = 1; round <= 200; ++round) {
            (void)shared.setValueInBackground("payload", payload + std::to_string(round));
            (void)shared.setValueInBackground("round", round);
        }
        std::printf("changed 200\n");
        std::fflush(stdout);
        std::exit(0);
    }
    auto store = PreferenceStore::open(path);
    for (std::int64_t round = 1;; ++round) {
        if (pause && round == 2) {
            PreferenceStore::setBeforeReplaceHookForTesting([] {
                std::printf("mid\n");
                std::fflush(stdout);
                char c;
                while (std::fread(&c, 1, 1, stdin) == 1) {
                }
            });
        }
        store->setValue("payload", payload + std::to_string(round));
        if (!store->setValue("round", round)) return 3;
        std::printf("wrote %lld\n", static_cast<long long>(round));
        std::fflush(stdout);
    }
}
