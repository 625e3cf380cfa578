// The text styles' family names resolve to the families we ship: "NotoSansSC-Regular" to
// the simplified Chinese face of Noto Sans CJK (weights up to 500 regular, 600 and up bold),
// "BarlowCondensed-Bold" to Roboto Condensed Bold; a missing file is logged and falls back.
// Each CJK file holds that one face (taken out of the system's collection by the build) and
// draws the first page's Chinese text.
#include "ui/theme/app_fonts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>

#include "manager/local_apps/app_assets.h"
#include "support/image_ink.h"
#include "support/log_capture.h"

using namespace tavrel;

namespace {

const QString kFontFolder = QStringLiteral(TAVREL_BINARY_DIR "/bin/data/fonts");

QFont styleFont(const char* family, int weight) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(24);
    f.setWeight(QFont::Weight(weight));
    return f;
}

using test::inkPixels;

}  // namespace

TEST(AppFonts, FamiliesResolveAsRecordedAtEachWeight) {
    const auto result = AppFonts::registerFrom(kFontFolder);
    EXPECT_TRUE(result.failed.isEmpty()) << result.failed.join(u' ').toStdString();
    // Registered from our own files, not only found among the machine's fonts.
    EXPECT_TRUE(result.families.contains(u"Noto Sans CJK SC"));
    EXPECT_TRUE(result.families.contains(u"Roboto Condensed"));

    struct Case {
        const char* family;
        int weight;
        const char* resolved;
        bool bold;  // the bold face is the one chosen
    };
    const Case cases[] = {
        {AppFonts::kTextFamily, 400, "Noto Sans CJK SC", false},
        {AppFonts::kTextFamily, 500, "Noto Sans CJK SC", false},
        {AppFonts::kTextFamily, 600, "Noto Sans CJK SC", true},
        {AppFonts::kTextFamily, 700, "Noto Sans CJK SC", true},
        {AppFonts::kCondensedFamily, 700, "Roboto Condensed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.weight));
        const QFontInfo info(styleFont(c.family, c.weight));
        EXPECT_EQ(info.family(), QString::fromLatin1(c.resolved));
        EXPECT_EQ(info.weight() >= QFont::DemiBold, c.bold) << info.styleName().toStdString();
    }
}

TEST(AppFonts, EachCjkFileIsTheSimplifiedChineseFaceAloneAndDrawsChinese) {
    AppFonts::registerFrom(kFontFolder);
    // The game page's first text in the Chinese UI.
    const QString zh = QStringLiteral("\u641c\u7d22\u6e38\u620f");
    struct Case {
        const char* file;
        const char* style;
        int weight;
    };
    const Case cases[] = {
        {"NotoSansCJKsc-Regular.otf", "Regular", 400},
        {"NotoSansCJKsc-Bold.otf", "Bold", 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(kFontFolder + u'/' + QLatin1String(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // One face, not a collection ("ttcf"): its first face is the one the styles use.
        EXPECT_FALSE(data.startsWith("ttcf"));
        const QRawFont raw(data, 24);
        ASSERT_TRUE(raw.isValid());
        EXPECT_EQ(raw.familyName(), QStringLiteral("Noto Sans CJK SC"));
        EXPECT_EQ(raw.styleName(), QString::fromLatin1(c.style));

        // The style's family at this weight: every character has a glyph (not the missing
        // glyph, 0) and each one drawn alone leaves ink.
        const QFont font = styleFont(AppFonts::kTextFamily, c.weight);
        const QRawFont used = QRawFont::fromFont(font);
        EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));
        // The engine's names come folded to lower case.
        EXPECT_EQ(used.familyName().compare(u"Noto Sans CJK SC", Qt::CaseInsensitive), 0)
            << used.familyName().toStdString();
        EXPECT_EQ(used.styleName().compare(QString::fromLatin1(c.style), Qt::CaseInsensitive), 0)
            << used.styleName().toStdString();
        for (const QChar ch : zh) {
            SCOPED_TRACE(QString(ch).toStdString());
            EXPECT_NE(used.glyphIndexesForString(QString(ch)).value(0), 0u);
            EXPECT_NE(raw.glyphIndexesForString(QString(ch)).value(0), 0u);
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(image.rect(), Qt::AlignCenter, QString(ch));
            p.end();
            EXPECT_GT(inkPixels(image), 20);
        }
    }
}

TEST(AppFonts, MissingFilesAreLoggedOnceEachAndTheFamiliesStillResolve) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // One of the three present: only the other two are reported.
    ASSERT_TRUE(QFile::copy(kFontFolder + QStringLiteral("/RobotoCondensed-Bold.ttf"),
                            empty.filePath(QStringLiteral("RobotoCondensed-Bold.ttf"))));
    QFile broken(empty.filePath(QStringLiteral("NotoSansCJKsc-Bold.otf")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font");
    broken.close();

    test::LogCapture log;
    const auto result = AppFonts::registerFrom(empty.path());
    EXPECT_EQ(result.failed, QStringList({QStringLiteral("NotoSansCJKsc-Regular.otf"),
                                          QStringLiteral("NotoSansCJKsc-Bold.otf")}));
    EXPECT_EQ(result.families, QStringList({QStringLiteral("Roboto Condensed")}));
    const auto lines = log.messages(QStringLiteral("WARNING"), QStringLiteral("AppFonts"));
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(
        QDir::toNativeSeparators(empty.filePath(QStringLiteral("NotoSansCJKsc-Regular.otf")))));
    EXPECT_TRUE(lines[1].endsWith(
        QDir::toNativeSeparators(empty.filePath(QStringLiteral("NotoSansCJKsc-Bold.otf")))));
    // The fallback: some family still serves the style's name.
    EXPECT_FALSE(QFontInfo(styleFont(AppFonts::kTextFamily, 400)).family().isEmpty());
    EXPECT_EQ(QFontInfo(styleFont(AppFonts::kCondensedFamily, 700)).family(),
              QStringLiteral("Roboto Condensed"));
}

TEST(AppFonts, TheEntryRegistersFromTheFolderBesideTheAppLibraryOnce) {
    // The host layout: data/assets and data/fonts side by side.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("assets")));
    ASSERT_TRUE(QFile::link(kFontFolder, data.filePath(QStringLiteral("fonts"))));
    const QString before = AppAssets::folder();
    AppAssets::setFolder(data.filePath(QStringLiteral("assets")));
    EXPECT_EQ(AppFonts::folder(), data.filePath(QStringLiteral("fonts")));

    test::LogCapture log;
    registerAppFonts();
    registerAppFonts();
    AppAssets::setFolder(before);
    EXPECT_TRUE(log.messages(QStringLiteral("WARNING"), QStringLiteral("AppFonts")).isEmpty());
    const auto done = log.messages(QStringLiteral("DEBUG"), QStringLiteral("AppFonts"));
    ASSERT_EQ(done.size(), 1);
    EXPECT_TRUE(done[0].contains(u"Noto Sans CJK SC")) << done[0].toStdString();
    EXPECT_TRUE(done[0].contains(u"Roboto Condensed")) << done[0].toStdString();
}
