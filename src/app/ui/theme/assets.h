#pragma once

// Where the screens' images live. Screens name an image by its asset path, "images/<name>";
// the images are compiled into the app as the resources ":/images/<name>".

#include <QString>

namespace tavrel::Assets {

// ":/images/x" for "images/x". Any other text is returned as it is (a file path, say) and
// logged once per distinct text, so a mistyped asset path shows up in the log (the first
// 256 distinct texts; later ones pass unlogged).
QString path(const QString& imagesPath);

}  // namespace tavrel::Assets
