// The images the screens name: every required "images/" path is a compiled resource at its
// design size and loads; the drawings keep to what the SVG renderer reads (no filters,
// masks, patterns or style sheets); the brand-following drawings paint the brand colour in
// the exact forms the brand theme replaces; the raster renderer gives the same bytes twice.
#include "ui/theme/assets.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <utility>
#include <vector>

#include "support/budget.h"
#include "support/log_capture.h"

using namespace tavrel;

namespace {

// Chooses how an entry is checked in the compiled-in test: SVGs by their declared size and
// viewBox, PNGs by pixel size, and icons by the sizes stored inside the file.
enum class Kind { svg, png, ico };

// One image a screen asks for. A zero width or height skips that dimension's check for SVGs. PNG
// entries are compared on both dimensions, so a PNG entry needs both set. Icon entries ignore the
// two numbers. The brand flag selects entries for the recolouring test.
struct Required {
    const char* path;
    int width;   // SVG: design units; PNG: pixels; 0: not fixed
    int height;  // likewise
    bool brand;  // drawn through the brand theme's recolouring
};

// The images the screens ask for, with the sizes they are drawn at (PNG: units x 1.2).
const Required kRequired[] = {
    // frame, tabs, title bar, tray
    {"images/ic_game.svg", 40, 40, false},
    {"images/ic_video.svg", 40, 40, false},
    {"images/ic_privacy.svg", 36, 36, false},
    {"images/ic_minimize.svg", 32, 32, false},
    {"images/ic_maximize.svg", 32, 32, false},
    {"images/ic_restore.svg", 32, 32, false},
    {"images/ic_close.svg", 32, 32, false},
    {"images/ic_update_2.svg", 32, 32, false},
    {"images/logo_lite.svg", 120, 120, false},
    {"images/logo_full.svg", 120, 120, false},
    {"images/logo_lite_corvel.svg", 120, 120, false},
    {"images/logo_full_corvel.svg", 120, 120, false},
    {"images/logo_lite_maruk.png", 144, 144, false},
    {"images/logo_full_maruk.png", 144, 144, false},
    {"images/tavrel_lite_icon.ico", 0, 0, false},
    {"images/tavrel_lite_icon_corvel.ico", 0, 0, false},
    {"images/tavrel_lite_icon_maruk.ico", 0, 0, false},
    {"images/tavrel_icon.ico", 0, 0, false},
    {"images/tavrel_icon_corvel.ico", 0, 0, false},
    {"images/tavrel_icon_maruk.ico", 0, 0, false},
    {"images/bg_mask.png", 140, 140, false},
    // Lite page and game library
    {"images/ic_loading_2.png", 58, 58, false},
    {"images/bg_skeleton_0.svg", 919, 0, false},
    {"images/bg_skeleton_1.svg", 919, 0, false},
    {"images/ic_empty.svg", 100, 100, false},
    {"images/ic_tavrel.svg", 40, 32, false},
    {"images/ic_loading.svg", 32, 32, false},
    {"images/ic_sort.svg", 32, 32, false},
    {"images/ic_triangle_4.svg", 16, 16, false},
    {"images/ic_game_image_placeholder.png", 228, 342, false},
    {"images/ic_native_icon_bg.png", 228, 342, false},
    {"images/ic_label_3d.svg", 48, 28, false},
    {"images/ic_platform_steam.png", 34, 34, false},
    {"images/ic_platform_plorix.png", 34, 34, false},
    {"images/ic_platform_epic.png", 34, 34, false},
    // game blocks
    {"images/ic_back.svg", 32, 32, false},
    {"images/ic_start_game.svg", 32, 32, false},
    {"images/ic_game_not_installed.svg", 32, 32, false},
    {"images/ic_download.svg", 32, 32, false},
    {"images/ic_triangle_3.svg", 16, 16, false},
    {"images/ic_check_error_2.svg", 24, 24, false},
    {"images/ic_refresh.svg", 24, 24, false},
    {"images/ic_check.svg", 24, 24, true},
    {"images/ic_check_error.svg", 24, 24, false},
    {"images/ic_info.svg", 32, 32, false},
    {"images/ctrl_f2.svg", 0, 32, true},
    {"images/ctrl_1.svg", 0, 32, true},
    {"images/ctrl_2.svg", 0, 32, true},
    {"images/ctrl_9.svg", 0, 32, true},
    {"images/ctrl_0.svg", 0, 32, true},
    {"images/ic_steam.png", 38, 38, false},
    {"images/ic_epic.png", 38, 38, false},
    {"images/ic_plorix.png", 38, 38, false},
    {"images/ic_delete.svg", 24, 24, false},
    // shared controls
    {"images/ic_search.svg", 24, 24, false},
    {"images/ic_triangle_2.svg", 5, 5, false},
    // player and video library
    {"images/ic_video_player_3d.svg", 32, 32, false},
    {"images/ic_video_3d.svg", 49, 28, true},
    {"images/ic_video_2d.svg", 49, 28, true},
    {"images/ic_add.svg", 36, 36, true},
    {"images/ic_img_2d.svg", 68, 68, true},
    {"images/ic_img_3d.svg", 68, 68, true},
    {"images/ic_image_placeholder.svg", 80, 80, false},
};

// Goes by the extension alone, and anything that is neither ".svg" nor ".png" counts as an icon. A
// new raster format added to the list would therefore be read with the icon reader.
Kind kindOf(const QString& path) {
    if (path.endsWith(u".svg")) return Kind::svg;
    if (path.endsWith(u".png")) return Kind::png;
    return Kind::ico;
}

// Returns an empty array when the file cannot be opened, so callers that assert non-empty bytes
// report a missing or unreadable resource the same way.
QByteArray readResource(const QString& resource) {
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Counts an image as drawn when at least one pixel has non-zero alpha. The rendered SVGs start
// fully transparent, so only drawn shapes pass.
bool anyPainted(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

// The renderer scales the drawing to the whole image. Passing twice the default size draws at
// double scale. The transparent fill lets anyPainted tell drawn pixels from background.
QImage renderSvg(const QByteArray& text, QSize size) {
    QSvgRenderer svg(text);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    svg.render(&p);
    p.end();
    return image;
}

}  // namespace

// Asset texts starting with "images/" get the resource prefix, including nested folders, and
// produce no warning.
TEST(Assets, PathMapsImagesPathsIntoTheResourcesAndPassesOthersLoggingEachOnce) {
    test::LogCapture log;
    EXPECT_EQ(Assets::path(QStringLiteral("images/ic_close.svg")),
              QStringLiteral(":/images/ic_close.svg"));
    EXPECT_EQ(Assets::path(QStringLiteral("images/sub/x.png")),
              QStringLiteral(":/images/sub/x.png"));
    EXPECT_TRUE(log.messages(QStringLiteral("WARNING"), QStringLiteral("Assets")).isEmpty());

    // Not asset paths: returned unchanged, each distinct text logged once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Assets::path(QStringLiteral("C:/covers/a.png")),
                  QStringLiteral("C:/covers/a.png"));
        // Uses the singular "image/", so this check shows the prefix must match exactly to be
        // mapped.
        EXPECT_EQ(Assets::path(QStringLiteral("image/ic_close.svg")),
                  QStringLiteral("image/ic_close.svg"));
    }
    const auto lines = log.messages(QStringLiteral("WARNING"), QStringLiteral("Assets"));
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(u"C:/covers/a.png"));
    EXPECT_TRUE(lines[1].endsWith(u"image/ic_close.svg"));
}

TEST(Assets, EveryRequiredImageIsCompiledInAtItsSizeAndLoads) {
    for (const auto& r : kRequired) {
        const QString path = QString::fromLatin1(r.path);
        SCOPED_TRACE(r.path);
        // Goes through the same mapping the screens use, so a required path only passes if
        // Assets::path turns it into an existing resource.
        const QString resource = Assets::path(path);
        ASSERT_TRUE(QFile::exists(resource));
        const QByteArray bytes = readResource(resource);
        ASSERT_FALSE(bytes.isEmpty());
        switch (kindOf(path)) {
        case Kind::svg: {
            QSvgRenderer svg(bytes);
            ASSERT_TRUE(svg.isValid());
            const QSize size = svg.defaultSize();
            // A zero in the table leaves this side free. For example, the skeleton drawings fix
            // only their width of 919, and the key caps fix only their height of 32.
            if (r.width) {
                EXPECT_EQ(size.width(), r.width);
            }
            if (r.height) {
                EXPECT_EQ(size.height(), r.height);
            }
            // Requires the viewBox to start at the origin and match the declared size, so one
            // design unit maps to one unit of the default size with no offset or scaling.
            EXPECT_EQ(svg.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(size)));
            // Rendered at twice the declared size and checked for ink, so an SVG that parses but
            // draws nothing still fails.
            EXPECT_TRUE(anyPainted(renderSvg(bytes, size * 2)));
            break;
        }
        case Kind::png: {
            QImage image;
            ASSERT_TRUE(image.loadFromData(bytes, "PNG"));
            // PNGs must match the table exactly in pixels, for example 228 by 342 for the game
            // placeholder. The alpha channel must be present so transparent areas survive.
            EXPECT_EQ(image.size(), QSize(r.width, r.height));
            EXPECT_TRUE(image.hasAlphaChannel());
            EXPECT_TRUE(anyPainted(image));
            break;
        }
        case Kind::ico: {
            // Reads the icon by naming the format explicitly, then walks every image stored in the
            // file.
            QImageReader reader(resource, "ico");
            ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
            QSet<int> sizes;
            for (int i = 0; i < reader.imageCount(); ++i) {
                ASSERT_TRUE(reader.jumpToImage(i));
                const QImage image = reader.read();
                ASSERT_FALSE(image.isNull()) << i << reader.errorString().toStdString();
                // Each stored image must be square and between 16 and 256 pixels. The top-left
                // pixel must be fully transparent, which a flattened or opaque export would not
                // be.
                EXPECT_EQ(image.width(), image.height());
                EXPECT_GE(image.width(), 16);
                EXPECT_LE(image.width(), 256);
                EXPECT_TRUE(anyPainted(image));
                // The corners stay clear (the tile is rounded): the alpha is kept.
                EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
                sizes.insert(image.width());
            }
            // The stored sizes are collected so that 16, 32 and 256 must each appear at least
            // once, whatever other sizes the file holds.
            EXPECT_TRUE(sizes.contains(16));
            EXPECT_TRUE(sizes.contains(32));
            EXPECT_TRUE(sizes.contains(256));
            break;
        }
        }
    }
}

// The names of the image plug-ins this process has loaded (Linux: its mapped files).
static QStringList loadedImagePlugIns() {
    // Each line of the process's memory map names the file mapped there. If the map cannot be
    // opened, the list comes back empty.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The file path is taken from the first slash on the line to its end. A path under an
        // "imageformats" folder marks a loaded plug-in.
        const QString file = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
        // The same library is mapped in several regions, so each path is added once.
        if (file.contains(QStringLiteral("/imageformats/")) && !found.contains(file)) found << file;
    }
    return found;
}

TEST(Assets, CompiledInRasterImagesReadAsTheirNamesSayWithoutAnyImagePlugIn) {
    std::vector<std::pair<QString, QImage>> read;
    for (const auto& r : kRequired) {
        const QString path = QString::fromLatin1(r.path);
        // Only the PNG entries are read through Assets::image. Their results are kept so they can
        // be compared after the plug-in check.
        if (kindOf(path) == Kind::png) read.emplace_back(path, Assets::image(path));
    }
    ASSERT_FALSE(read.empty());
    // Asking every plug-in whether it reads the content loaded each of them.
    EXPECT_EQ(loadedImagePlugIns(), QStringList());
    for (const auto& [path, image] : read) {
        SCOPED_TRACE(path.toStdString());
        QImage expected;
        ASSERT_TRUE(expected.loadFromData(readResource(Assets::path(path)), "PNG"));
        // Both sides are converted to one pixel format before comparing, so only the pixels have
        // to agree, not the format each loader returns.
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32),
                  expected.convertToFormat(QImage::Format_ARGB32));
    }
    // A text that is no asset path is read as a file is, by its content.
    QTemporaryDir dir;
    // The file is given a JPEG name but saved as PNG, so reading it at 4 by 3 shows the data is
    // identified by its content rather than its extension.
    const QString file = dir.filePath(QStringLiteral("picture.jpg"));  // a PNG despite its name
    ASSERT_TRUE(QImage(4, 3, QImage::Format_ARGB32).save(file, "PNG"));
    // The capture is held across the call, so any warning logged for this non-asset text goes to
    // the capture instead of the test output.
    test::LogCapture log;
    EXPECT_EQ(Assets::image(file).size(), QSize(4, 3));
}

TEST(Assets, TheResourceFolderHoldsExactlyTheRequiredImages) {
    QSet<QString> required;
    // The required set holds mapped resource paths, so it can be compared directly with what the
    // directory walk returns.
    for (const auto& r : kRequired) required.insert(Assets::path(QString::fromLatin1(r.path)));
    QSet<QString> present;
    // Walks the compiled-in images folder with subdirectories, so a stray file nested deeper is
    // also found.
    QDirIterator it(QStringLiteral(":/images"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) present.insert(it.next());
    // Both set differences are checked, which catches an image nobody uses as well as a required
    // one that was never compiled in.
    EXPECT_EQ(present - required, QSet<QString>()) << "images no screen asks for";
    EXPECT_EQ(required - present, QSet<QString>()) << "required images missing";
}

TEST(Assets, DrawingsUseOnlyTheRendererSubset) {
    // SVG Tiny 1.2 as the renderer reads it, minus text (glyphs are drawn as paths, so no
    // drawing depends on the fonts of the machine).
    static const QSet<QString> elements{QStringLiteral("svg"),
                                        QStringLiteral("g"),
                                        QStringLiteral("defs"),
                                        QStringLiteral("path"),
                                        QStringLiteral("rect"),
                                        QStringLiteral("circle"),
                                        QStringLiteral("ellipse"),
                                        QStringLiteral("line"),
                                        QStringLiteral("polygon"),
                                        QStringLiteral("polyline"),
                                        QStringLiteral("stop"),
                                        QStringLiteral("linearGradient"),
                                        QStringLiteral("radialGradient"),
                                        QStringLiteral("title")};
    // An attribute outside this list fails the test. Because names are compared in qualified form,
    // prefixed attributes such as links or presentation styles are rejected too.
    static const QSet<QString> attributes{QStringLiteral("xmlns"),
                                          QStringLiteral("version"),
                                          QStringLiteral("baseProfile"),
                                          QStringLiteral("width"),
                                          QStringLiteral("height"),
                                          QStringLiteral("viewBox"),
                                          QStringLiteral("id"),
                                          QStringLiteral("transform"),
                                          QStringLiteral("d"),
                                          QStringLiteral("x"),
                                          QStringLiteral("y"),
                                          QStringLiteral("rx"),
                                          QStringLiteral("ry"),
                                          QStringLiteral("cx"),
                                          QStringLiteral("cy"),
                                          QStringLiteral("r"),
                                          QStringLiteral("x1"),
                                          QStringLiteral("y1"),
                                          QStringLiteral("x2"),
                                          QStringLiteral("y2"),
                                          QStringLiteral("points"),
                                          QStringLiteral("fill"),
                                          QStringLiteral("fill-opacity"),
                                          QStringLiteral("fill-rule"),
                                          QStringLiteral("stroke"),
                                          QStringLiteral("stroke-width"),
                                          QStringLiteral("stroke-opacity"),
                                          QStringLiteral("stroke-linecap"),
                                          QStringLiteral("stroke-linejoin"),
                                          QStringLiteral("stroke-miterlimit"),
                                          QStringLiteral("opacity"),
                                          QStringLiteral("offset"),
                                          QStringLiteral("stop-color"),
                                          QStringLiteral("stop-opacity"),
                                          QStringLiteral("gradientUnits"),
                                          QStringLiteral("gradientTransform")};
    // Matches a whole value of the form url(#name) and nothing more, so a fallback colour or a
    // reference to an outside file does not match.
    static const QRegularExpression urlRef(QStringLiteral("^url\\(#[A-Za-z_][\\w-]*\\)$"));

    // Counts the SVGs actually parsed. Requiring more than 40 guards against the loop silently
    // skipping the list.
    int checked = 0;
    for (const auto& r : kRequired) {
        if (kindOf(QString::fromLatin1(r.path)) != Kind::svg) continue;
        SCOPED_TRACE(r.path);
        QXmlStreamReader xml(readResource(Assets::path(QString::fromLatin1(r.path))));
        QSet<QString> ids;
        QStringList refs;
        while (!xml.atEnd()) {
            // Only start elements are checked. Text, comments and end tags pass through
            // unexamined.
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const QString name = xml.name().toString();
            EXPECT_TRUE(elements.contains(name)) << "element " << name.toStdString();
            for (const auto& a : xml.attributes()) {
                const QString attr = a.qualifiedName().toString();
                const QString value = a.value().toString();
                EXPECT_TRUE(attributes.contains(attr)) << "attribute " << attr.toStdString();
                // Ids are gathered while reading and references are checked only after the whole
                // document, so a reference may come before its target in the file.
                if (attr == u"id") ids.insert(value);
                if (value.contains(u"url(")) {
                    // Only fills and strokes refer elsewhere, and only to a gradient here.
                    EXPECT_TRUE((attr == u"fill" || attr == u"stroke") &&
                                urlRef.match(value).hasMatch())
                        << attr.toStdString() << "=" << value.toStdString();
                    // Strips the five characters of "url(#" and the closing parenthesis. For
                    // example, "url(#g1)" has 8 characters, and mid(5, 2) gives "g1".
                    refs << value.mid(5, value.size() - 6);
                }
            }
        }
        // A parse error stops the reader early, so it is reported here and not mistaken for a
        // short, clean file.
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        for (const auto& ref : refs)
            EXPECT_TRUE(ids.contains(ref)) << "dangling #" << ref.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 40);
}

TEST(Assets, BrandDrawingsPaintTheBrandColourInTheFormsTheThemeReplaces) {
    // Finds any hash followed by three to eight hex digits up to a word boundary. The loop below
    // then allows only the seven-character form with upper-case digits.
    static const QRegularExpression hexColour(QStringLiteral("#[0-9A-Fa-f]{3,8}\\b"));
    static const QRegularExpression namedWhite(QStringLiteral("\"white\""));
    for (const auto& r : kRequired) {
        if (!r.brand) continue;
        SCOPED_TRACE(r.path);
        const QString text =
            QString::fromUtf8(readResource(Assets::path(QString::fromLatin1(r.path))));
        // The brand colour must appear exactly in this quoted form, since that is the text the
        // theme replaces.
        ASSERT_TRUE(text.contains(u"\"#1A7AFF\"")) << "no brand colour";
        // Every colour is written as the theme looks for it: six upper-case digits (the brand
        // colour, white, or a colour no theme changes), "white" only as a fill or a stroke.
        auto it = hexColour.globalMatch(text);
        while (it.hasNext()) {
            const QString c = it.next().captured();
            EXPECT_EQ(c.size(), 7) << c.toStdString();
            EXPECT_EQ(c, c.toUpper()) << c.toStdString();
        }
        auto whites = namedWhite.globalMatch(text);
        while (whites.hasNext()) {
            const auto m = whites.next();
            // Takes up to seven characters before the opening quote, which is the length of
            // "stroke=". For example, in fill="white" the slice ends with "fill=", so it passes.
            const QString before = text.mid(qMax(0, int(m.capturedStart()) - 7), 7);
            EXPECT_TRUE(before.endsWith(u"fill=") || before.endsWith(u"stroke="))
                << before.toStdString();
        }
        // Colour functions and currentColor would paint colours that text replacement cannot
        // reach, so both are rejected.
        EXPECT_FALSE(text.contains(u"rgb(")) << "colour function";
        EXPECT_FALSE(text.contains(u"currentColor"));

        // The brand colour is what is painted: another brand in its place changes the picture,
        // and so does black in place of white where white is used.
        const QSize size = QSvgRenderer(text.toUtf8()).defaultSize() * 2;
        const QImage official = renderSvg(text.toUtf8(), size);
        QString other = text;
        // A second rendering with only the brand colour swapped must differ in at least one pixel.
        // A brand colour left only in unused definitions would leave the image the same.
        other.replace(QStringLiteral("#1A7AFF"), QStringLiteral("#FFD595"));
        EXPECT_NE(renderSvg(other.toUtf8(), size), official) << "brand colour not painted";
        // The white check runs only when white is written in one of the two forms the code
        // replaces.
        if (text.contains(u"#FFFFFF") || text.contains(u"=\"white\"")) {
            QString dark = text;
            // Replaces both the hex and the named form of white with black, and the image must
            // change as a result.
            dark.replace(QStringLiteral("#FFFFFF"), QStringLiteral("#000000"))
                .replace(QStringLiteral("=\"white\""), QStringLiteral("=\"#000000\""));
            EXPECT_NE(renderSvg(dark.toUtf8(), size), official) << "white not painted";
        }
    }
}

TEST(Assets, RasterRendererGivesTheSameBytesEveryRunAndAsCompiledIn) {
    const QString tool = QStringLiteral(TAVREL_BINARY_DIR "/tools/tavrel_asset_raster");
    ASSERT_TRUE(QFile::exists(tool));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Run {
        QStringList args;
        const char* compiled;
    };
    // Points the tool at the asset sources by going two folders up from the test data folder and
    // cleaning the path.
    const QString src =
        QDir::cleanPath(QStringLiteral(TAVREL_TEST_DATA_DIR "/../../assets")) + u'/';
    // Each run gives a format, a source drawing, an output slot at index 2 and the sizes. Its
    // output must match the named compiled-in resource byte for byte.
    const Run runs[] = {
        {{QStringLiteral("png"), src + QStringLiteral("raster/ic_native_icon_bg.svg"),
          QStringLiteral(""), QStringLiteral("228"), QStringLiteral("342")},
         "images/ic_native_icon_bg.png"},
        {{QStringLiteral("ico"), src + QStringLiteral("images/logo_full.svg"), QStringLiteral(""),
          QStringLiteral("16"), QStringLiteral("24"), QStringLiteral("32"), QStringLiteral("48"),
          QStringLiteral("64"), QStringLiteral("128"), QStringLiteral("256")},
         "images/tavrel_icon.ico"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.compiled);
        QList<QByteArray> outputs;
        for (int i = 0; i < 2; ++i) {
            QStringList args = run.args;
            // Index 2 is overwritten with a fresh output file for each pass, so the two passes
            // never share a file.
            args[2] = dir.filePath(QStringLiteral("out%1").arg(i));
            QProcess p;
            p.start(tool, args);
            // The wait is limited by the test budget helper, and a tool that does not finish fails
            // the test instead of hanging it.
            ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(60000)));
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
            QFile f(args[2]);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            outputs << f.readAll();
        }
        EXPECT_FALSE(outputs[0].isEmpty());
        // Both passes must give identical bytes, and those bytes must equal the shipped resource.
        // Regenerating an asset therefore leaves it unchanged.
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(outputs[0], readResource(Assets::path(QString::fromLatin1(run.compiled))));
    }
    // A bad request fails with a message instead of writing a file.
    QProcess p;
    // The source drawing does not exist. The tool must return a non-zero exit code and must not
    // leave a partial output file behind.
    p.start(tool,
            {QStringLiteral("png"), src + QStringLiteral("images/no_such.svg"),
             dir.filePath(QStringLiteral("bad.png")), QStringLiteral("10"), QStringLiteral("10")});
    ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(60000)));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("bad.png"))));
}
