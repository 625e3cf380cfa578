// The player core as the app creates it starts none of its own scripts: each runs a script
// engine on a thread of its own, held in memory and woken at every event of the core, for
// features the app never reaches (its key bindings are off and it plays local files).
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <QString>

#include "manager/media/mpv_player.h"
#include "manager/media/player_core.h"

namespace tavrel {
namespace {

QString optionOf(MpvPlayer& player, const char* name) {
    auto get = reinterpret_cast<decltype(&mpv_get_property_string)>(
        PlayerCoreLoader::instance().resolve("mpv_get_property_string"));
    auto release =
        reinterpret_cast<decltype(&mpv_free)>(PlayerCoreLoader::instance().resolve("mpv_free"));
    if (!get || !release || !player.core()) return {};
    const QString option = QStringLiteral("options/") + QString::fromLatin1(name);
    char* text = get(player.core(), option.toLatin1().constData());
    if (!text) return {};
    const QString value = QString::fromUtf8(text);
    release(text);
    return value;
}

TEST(PlayerCoreOptions, TheCoreStartsNoScriptOfItsOwn) {
    MpvPlayer player(MpvPlayerOptions{QStringLiteral("null")});
    if (!player.core()) GTEST_SKIP() << "no player core on this machine";
    for (const char* option :
         {"ytdl", "load-stats-overlay", "load-osd-console", "load-auto-profiles", "osc"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(optionOf(player, option).toStdString(), "no");
    }
}

}  // namespace
}  // namespace tavrel
