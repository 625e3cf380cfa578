#pragma once

#include <QString>

namespace tavrel {

// Links that come from outside (the catalogue's tutorial URLs, the backend's store links)
// are handed to the shell's "open", which starts whatever program a scheme or path names.
// Only these forms may pass:
//   - https with a host ("https://host/...");
//   - "steam://store/" followed by digits;
//   - "com.epicgames.launcher://store/product/" followed by a slug (a-z, 0-9, -);
//   - "plorix://action=StartFor&game_id=" followed by digits.
// Anything else (http, file, UNC and drive paths, other schemes, control characters or
// white space, more than 2,048 characters) is refused.
bool isOpenableLink(const QString& link);

// As isOpenableLink; a refusal is logged under `tag` with the link's start.
bool checkOpenableLink(const QString& link, const QString& tag);

}  // namespace tavrel
