#pragma once

namespace tavrel {

// The index of a platform type is the catalogue's platform number.
enum class GamePlatformType { unknown, steam, plorix, epic };
enum class GameType { unknown, mod3D, origin3D };
enum class GameSource { unknown, official, third };
enum class PreferMode { mode2D, mode3D };

}  // namespace tavrel
