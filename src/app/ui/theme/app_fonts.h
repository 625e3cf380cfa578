#pragma once

// The font families the text styles name, made available from the app's own font files.
//
// The styles name two families: "NotoSansSC-Regular" (every style but one) and
// "BarlowCondensed-Bold". Neither name is a family of a file we ship: the first is served by
// the CJK faces of Noto Sans ("Noto Sans CJK SC", regular and bold; weights 500 and 600 take
// the nearer of the two), the second by "Roboto Condensed" Bold. The files sit in the folder
// "fonts" beside the app library (the data folder, parent of the assets folder); each CJK
// file holds that one face, not the whole collection.

#include <QString>
#include <QStringList>

namespace tavrel {

// Registers the font files from the folder beside the app library and maps the style
// family names onto their families. Called once before the first widget; later calls do
// nothing. A missing or unreadable file is logged (one line) and its family falls back to
// what the system offers.
void registerAppFonts();

// The app entry's form: the registration (the two CJK faces still take the font library a
// while) runs on a worker while the start-up goes on; registerAppFonts() then returns at
// once, and finishAppFontsRegistration() waits for it and logs it, before the first page.
void startAppFontsRegistration();
void finishAppFontsRegistration();

namespace AppFonts {

inline constexpr auto kTextFamily = "NotoSansSC-Regular";
inline constexpr auto kTextFamilyServedBy = "Noto Sans CJK SC";
inline constexpr auto kCondensedFamily = "BarlowCondensed-Bold";
inline constexpr auto kCondensedFamilyServedBy = "Roboto Condensed";

// What one registration did.
struct Registration {
    QStringList families;  // the families the registered files added
    QStringList failed;    // the files that were missing or could not be read
};

// The fonts folder beside the app library; empty while the assets folder is unknown.
QString folder();

// Registers the font files found in `folder` and inserts the family substitutions. Each
// call registers again; registerAppFonts() is the once-only form.
Registration registerFrom(const QString& folder);

}  // namespace AppFonts

}  // namespace tavrel
