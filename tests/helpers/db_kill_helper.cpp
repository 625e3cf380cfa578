// Writes rounds of LocalApp records, one write transaction per round, and reports each
// commit on stdout. In the round given as the stop round it reports "mid <round>" halfway
// through the round's put-all loop and then blocks on stdin until it is killed.
//
// usage: db_kill_helper <folder> <rounds> <records per round> <stop round>
// (the folder as the app names it, in the machine of $TAVREL_MACHINE)

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "manager/database/object_database.h"

using namespace tavrel;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: db_kill_helper <folder> <rounds> <per round> <stop round>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const int perRound = std::atoi(argv[3]);
    const int stopRound = std::atoi(argv[4]);
    try {
        auto db = ObjectDatabase::open(folder);
        auto& apps = db->localApps();
        for (int r = 0; r < rounds; ++r) {
            db->writeTxnSync([&] {
                for (int i = 0; i < perRound; ++i) {
                    LocalApp app(QStringLiteral("%1_%2").arg(r).arg(i),
                                 QStringLiteral("round %1").arg(r), QStringLiteral("1.0"));
                    app.select = true;
                    apps.put(app);
                    if (r == stopRound && i == perRound / 2) {
                        std::printf("mid %d\n", r);
                        std::fflush(stdout);
                        (void)std::getchar();  // the test kills the process here
                        std::exit(3);
                    }
                }
            });
            std::printf("committed %d\n", r);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_kill_helper: %s\n", e.what());
        return 1;
    }
    return 0;
}
