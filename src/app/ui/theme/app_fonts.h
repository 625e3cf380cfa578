#pragma once

namespace tavrel {

// Makes the font families the text styles name ("NotoSansSC-Regular",
// "BarlowCondensed-Bold") resolvable. Call once, after the application object exists.
void registerAppFonts();

}  // namespace tavrel
