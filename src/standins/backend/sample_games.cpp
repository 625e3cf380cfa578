/*
 * Builds, on the first call, the fixed table of six sample games, and turns a game into the piece
 * of launcher URI that the sample launcher matches. The table holds one installed game per
 * platform, in the order Steam, Epic, Plorix. After those comes one game per platform that is not
 * installed and so has no folder or program.
 */
#include "standins/backend/sample_games.h"

namespace tavrel::standin {

const std::vector<SampleGame>& sampleGames() {
    // A function-local static filled by a lambda, so the vector is built once and every caller
    // gets a reference to the same one.
    static const std::vector<SampleGame> games = [] {
        std::vector<SampleGame> g;
        SampleGame steam;
        steam.catalogueId = 7101;
        steam.name = "Skyward Drift";
        steam.platform = SamplePlatform::steam;
        steam.platformId = "2450010";
        steam.installed = true;
        // In the second Steam library, on D:.
        steam.installFolder = "D:\\SteamLibrary\\steamapps\\common\\Skyward Drift";
        steam.exeName = "SkywardDrift.exe";
        steam.withConfigFile = true;
        steam.colour = 0x2f7fc1;
        g.push_back(steam);

        SampleGame epic;
        epic.catalogueId = 7102;
        epic.name = "Lantern Hollow";
        epic.platform = SamplePlatform::epic;
        epic.platformId = "4c1e7a2f9b3d";
        epic.epicNamespace = "a81d0c6e";
        epic.epicItem = "5f2b9e1c";
        epic.epicSlug = "lantern-hollow";
        epic.installed = true;
        epic.installFolder = "C:\\Program Files\\Epic Games\\LanternHollow";
        epic.exeName = "LanternHollow.exe";
        epic.colour = 0xc1822f;
        g.push_back(epic);

        // Its registry key and program are those of the app's own game list asset.
        SampleGame plorix;
        plorix.catalogueId = 7103;
        plorix.name = "Northwind Saga";
        plorix.platform = SamplePlatform::plorix;
        plorix.platformId = "10001";
        plorix.installed = true;
        plorix.installFolder = "C:\\Games\\Northwind Saga";
        plorix.exeName = "Northwind.exe";
        plorix.colour = 0x4f9a5a;
        g.push_back(plorix);

        SampleGame notSteam;
        notSteam.catalogueId = 7201;
        notSteam.name = "Crystal Bastion";
        notSteam.platform = SamplePlatform::steam;
        notSteam.platformId = "2450099";
        notSteam.colour = 0x8a4fb0;
        g.push_back(notSteam);

        SampleGame notEpic;
        notEpic.catalogueId = 7202;
        notEpic.name = "Echo Valley";
        notEpic.platform = SamplePlatform::epic;
        notEpic.platformId = "9d3a55e01c77";
        notEpic.epicNamespace = "3b9e0d21";
        notEpic.epicItem = "c0ffee42";
        notEpic.epicSlug = "echo-valley";
        notEpic.colour = 0xb04f5e;
        g.push_back(notEpic);

        SampleGame notPlorix;
        notPlorix.catalogueId = 7203;
        notPlorix.name = "Iron Meridian";
        notPlorix.platform = SamplePlatform::plorix;
        notPlorix.platformId = "10077";
        notPlorix.colour = 0x5e6b78;
        g.push_back(notPlorix);
        return g;
    }();
    return games;
}

std::string launchNeedle(const SampleGame& game) {
    switch (game.platform) {
    case SamplePlatform::steam:
        return "rungameid/" + game.platformId;
    // The id sits between delimiters so that it cannot match inside a longer one. Lantern Hollow
    // gives "%3A4c1e7a2f9b3d?", where %3A is an encoded colon.
    case SamplePlatform::epic:
        return "%3A" + game.platformId + "?";
    // Northwind Saga gives "game_id=10001&", which does not match inside "game_id=100012&".
    case SamplePlatform::plorix:
        return "game_id=" + game.platformId + "&";
    }
    // Reached only for a platform value outside the three named ones, and gives an empty needle.
    return {};
}

}  // namespace tavrel::standin
