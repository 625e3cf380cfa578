#pragma once

// Where the screens' images live. Screens name an image by its asset path, "images/<name>";
// the images are compiled into the app as the resources ":/images/<name>".

#include <QImage>
#include <QString>

namespace tavrel::Assets {

// ":/images/x" for "images/x". Any other text is returned as it is (a file path, say) and
// logged once per distinct text, so a mistyped asset path shows up in the log (the first
// 256 distinct texts; later ones pass unlogged).
QString path(const QString& imagesPath);

// The raster image at `imagesPath` (as path() names it). A compiled-in image is read in the
// format its name ends in, and the reader is not asked to tell the format from the content:
// that loads every image plug-in of the system to ask each one, several times the decoding of
// a small picture, and the compiled-in images are what their names say. Any other text is
// read as QImage reads a file. A null image when it cannot be read.
QImage image(const QString& imagesPath);

}  // namespace tavrel::Assets
