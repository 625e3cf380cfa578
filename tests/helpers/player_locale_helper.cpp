// Makes the process's player under the locale its environment names, as a Qt program does,
// and reports what it saw: "decimal <the C library's decimal point after start-up>" and
// "handle yes" or "handle no". Exit code 0 when the player has a core.
#include <QCoreApplication>
#include <clocale>
#include <cstdio>

#include "manager/media/mpv_player.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // takes the environment's locale, as every Qt program
    std::printf("decimal %s\n", std::localeconv()->decimal_point);
    tavrel::MpvPlayer player(tavrel::MpvPlayerOptions{QStringLiteral("null")});
    const bool ok = player.handle().has_value();
    std::printf("handle %s\n", ok ? "yes" : "no");
    std::fflush(stdout);
    player.dispose();
    return ok ? 0 : 1;
}
