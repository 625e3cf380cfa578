#pragma once

#include <QString>

namespace tavrel::gallery {

// Writes the player's shots into `outDir`; returns how many failed.
int playerShots(const QString& outDir, const QString& prefix);

}  // namespace tavrel::gallery
