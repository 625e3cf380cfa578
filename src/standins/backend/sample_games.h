#pragma once

// The games of the sample machine and of the stand-in backend's catalogue, in one place so
// that the catalogue names exactly the games the machine has installed.

#include <string>
#include <vector>

namespace tavrel::standin {

// The catalogue's platform numbers.
enum class SamplePlatform { steam = 1, plorix = 2, epic = 3 };

struct SampleGame {
    long long catalogueId = 0;
    std::string name;
    SamplePlatform platform = SamplePlatform::steam;
    // Steam app id, Epic artifact id, Plorix game id.
    std::string platformId;
    std::string epicSlug;       // Epic only
    std::string epicNamespace;  // Epic only
    std::string epicItem;       // Epic only
    bool installed = false;     // on the sample machine
    // Where it lies on the sample machine (Windows path of its folder) and its program.
    std::string installFolder;
    std::string exeName;
    long long modVersion = 1;
    bool withConfigFile = false;
    unsigned colour = 0x3a6ea5;  // the art's main colour (0xRRGGBB)
};

// Installed ones first: one per launcher, then a few the machine does not have.
const std::vector<SampleGame>& sampleGames();

// What a launcher's URI names for `game`: the part of the URI that the sample launcher looks
// for ("rungameid/<id>", the Epic artifact, "game_id=<id>&").
std::string launchNeedle(const SampleGame& game);

}  // namespace tavrel::standin
