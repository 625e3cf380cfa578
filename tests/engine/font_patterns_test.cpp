// The build's descriptions of the shipped fonts' faces: the reader refuses what it cannot
// trust, the build's file describes every shipped file, and the view controller's warm-up
// adds a described face without reading its file (a family only the description names is
// the one registered, listed and drawn), reads a file whose description is stale, and reads
// the files once Qt's database was read before the descriptions could be added.
#include "engine/font_patterns.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

#include "engine/engine.h"
#include "engine/font_preload.h"
#include "engine/view_controller.h"
#include "support/image_ink.h"

using namespace tavrel::engine;

namespace {

const QString kFontFolder = QStringLiteral(TAVREL_BINARY_DIR "/bin/data/fonts");
const std::u16string kTestAppLibrary =
    QStringLiteral(TAVREL_BINARY_DIR "/engine_test_app/data/app.so").toStdU16String();

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A data folder whose fonts folder holds copies of the shipped files and the build's
// descriptions, each line passed through `edit` (file name, line) first.
struct FontsBeside {
    QTemporaryDir dir;
    QString fonts;

    explicit FontsBeside(const std::function<QByteArray(const QString&, QByteArray)>& edit) {
        fonts = dir.filePath(QStringLiteral("fonts"));
        QDir().mkpath(fonts);
        QDir().mkpath(dir.filePath(QStringLiteral("assets")));
        const QStringList files = QDir(kFontFolder).entryList(QDir::Files);
        for (const QString& f : files) {
            if (f == QLatin1String(kFontPatternsFile)) continue;
            QFile::copy(kFontFolder + u'/' + f, fonts + u'/' + f);
        }
        QList<QByteArray> lines =
            readAll(kFontFolder + u'/' + QLatin1String(kFontPatternsFile)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].isEmpty()) continue;
            lines[i] = edit(QString::fromUtf8(lines[i].split('\t').value(0)), lines[i]);
        }
        QFile out(fonts + u'/' + QLatin1String(kFontPatternsFile));
        out.open(QIODevice::WriteOnly);
        out.write(lines.join('\n'));
    }

    EngineProject project() const {
        EngineProject p(dir.path().toStdU16String());
        p.assetsPath = dir.filePath(QStringLiteral("assets")).toStdU16String();
        p.appLibraryPath = kTestAppLibrary;
        return p;
    }
    QStringList familiesOf(const char* file) const {
        return preloadedFontFamilies(fonts + u'/' + QLatin1String(file)).value_or(QStringList{});
    }
};

QByteArray renamed(QByteArray line, const char* from, const char* to) {
    // The family, full name and the rest of the pattern's names that hold it.
    return line.replace(from, to);
}

// Ink of `text` drawn in `family` at 24 px.
int ink(const QString& family, const QString& text) {
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(family);
    font.setPixelSize(24);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    p.end();
    return tavrel::test::inkPixels(image);
}

}  // namespace

TEST(FontPatterns, ReadingRefusesWhatItCannotTrust) {
    const int v = 21401;
    const QByteArray head = "tavrel-font-patterns 1 21401\n";
    const QByteArray line = "a.ttf\t10\t00000000000000ff\t0\tA:weight=80\n";
    struct Case {
        const char* name;
        QByteArray text;
        const char* error;  // nullptr: read whole
    };
    const Case cases[] = {
        {"whole", head + line + line, nullptr},
        {"empty", QByteArray(), "empty"},
        {"other format", "tavrel-font-patterns 2 21401\n" + line, "format"},
        {"other magic", "font-patterns 1 21401\n" + line, "format"},
        {"other fontconfig", "tavrel-font-patterns 1 21300\n" + line, "fontconfig 21300"},
        {"too large", head + QByteArray(kFontPatternsMaxBytes, 'x'), "larger"},
        {"too many faces", head + line.repeated(kFontPatternsMaxFaces + 1), "more than"},
        {"four fields", head + "a.ttf\t10\t00000000000000ff\t0\n", "five fields"},
        {"folder in the name", head + "../a.ttf\t10\t00000000000000ff\t0\tA\n", "plain"},
        {"path in the name", head + "x/a.ttf\t10\t00000000000000ff\t0\tA\n", "plain"},
        {"short fingerprint", head + "a.ttf\t10\tff\t0\tA\n", "fingerprint"},
        {"negative size", head + "a.ttf\t-1\t00000000000000ff\t0\tA\n", "size"},
        {"index out of range", head + "a.ttf\t10\t00000000000000ff\t256\tA\n", "index"},
        {"no pattern", head + "a.ttf\t10\t00000000000000ff\t0\t\n", "no pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FontPatternsRead r = readFontPatterns(c.text, v);
        if (!c.error) {
            EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
            ASSERT_EQ(r.faces.size(), 2u);
            EXPECT_EQ(r.faces[0].file, u"a.ttf");
            EXPECT_EQ(r.faces[0].size, 10);
            EXPECT_EQ(r.faces[0].fingerprint, 0xffu);
            EXPECT_EQ(r.faces[0].pattern, "A:weight=80");
        } else {
            EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
            EXPECT_TRUE(r.faces.empty());
        }
    }
    // What the writer writes, the reader reads back.
    const std::vector<FontFaceDescription> faces{
        {QStringLiteral("b.otf"), 7, 0x0123456789abcdefULL, 3, "B:x=1"}};
    const FontPatternsRead back = readFontPatterns(writeFontPatterns(faces, v), v);
    ASSERT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    ASSERT_EQ(back.faces.size(), 1u);
    EXPECT_EQ(back.faces[0].fingerprint, 0x0123456789abcdefULL);
    EXPECT_EQ(back.faces[0].index, 3);
}

TEST(FontPatterns, TheBuildDescribesEveryShippedFileAsItIs) {
    const FontPatternsRead r = readFontPatterns(
        readAll(kFontFolder + u'/' + QLatin1String(kFontPatternsFile)), fontconfigVersion());
    ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    const QStringList files =
        QDir(kFontFolder)
            .entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf"), QStringLiteral("*.ttc")},
                       QDir::Files);
    ASSERT_EQ(files.size(), 3);
    for (const QString& f : files) {
        SCOPED_TRACE(f.toStdString());
        qint64 size = 0;
        quint64 fingerprint = 0;
        ASSERT_TRUE(fontFileFingerprint(kFontFolder + u'/' + f, &size, &fingerprint));
        const auto it = std::find_if(r.faces.begin(), r.faces.end(),
                                     [&](const FontFaceDescription& d) { return d.file == f; });
        ASSERT_NE(it, r.faces.end());
        EXPECT_EQ(it->size, size);
        EXPECT_EQ(it->fingerprint, fingerprint);
        EXPECT_FALSE(it->pattern.contains("file=")) << "the folder may move";
    }
}

TEST(FontPatterns, DescribedFacesAreAddedWithoutReadingTheFileAndStaleOnesAreRead) {
    // The condensed face is described under a family only the description names; the regular
    // CJK face's description is stale (another size) and names a family of its own too.
    FontsBeside fixture([](const QString& file, QByteArray line) {
        if (file == u"RobotoCondensed-Bold.ttf")
            return renamed(line, "Roboto Condensed", "Tavrel Described Probe");
        if (file == u"NotoSansCJKsc-Regular.otf") {
            QList<QByteArray> f =
                renamed(line, "Noto Sans CJK SC", "Tavrel Stale Probe").split('\t');
            f[1] = QByteArray::number(f[1].toLongLong() + 1);
            return f.join('\t');
        }
        return line;
    });
    ViewController controller(100, 100, fixture.project());

    EXPECT_EQ(fixture.familiesOf("RobotoCondensed-Bold.ttf"),
              QStringList{QStringLiteral("Tavrel Described Probe")});
    EXPECT_EQ(fixture.familiesOf("NotoSansCJKsc-Regular.otf"),
              QStringList{QStringLiteral("Noto Sans CJK SC")});
    EXPECT_EQ(fixture.familiesOf("NotoSansCJKsc-Bold.otf"),
              QStringList{QStringLiteral("Noto Sans CJK SC")});
    const QStringList listed = QFontDatabase::families();
    EXPECT_TRUE(listed.contains(u"Tavrel Described Probe"));
    EXPECT_FALSE(listed.contains(u"Tavrel Stale Probe"));

    // The described face serves its family and draws from our file.
    QFont probe(QStringLiteral("Tavrel Described Probe"));
    probe.setPixelSize(24);
    EXPECT_EQ(QFontInfo(probe).family(), u"Tavrel Described Probe");
    EXPECT_EQ(QRawFont::fromFont(probe).styleName().compare(u"Bold", Qt::CaseInsensitive), 0);
    EXPECT_GT(ink(QStringLiteral("Tavrel Described Probe"), QStringLiteral("Steam 3D")), 100);
    // A game's name in Chinese, in the styles' family, has every glyph.
    const QString zh = QStringLiteral("\u6e38\u620f\u5e93");
    QFont text(QStringLiteral("Noto Sans CJK SC"));
    text.setPixelSize(24);
    for (const quint32 glyph : QRawFont::fromFont(text).glyphIndexesForString(zh))
        EXPECT_NE(glyph, 0u);
    EXPECT_GT(ink(QStringLiteral("Noto Sans CJK SC"), zh), 100);
}

TEST(FontPatterns, FilesAreReadWhenQtsDatabaseWasReadBeforeTheDescriptions) {
    (void)QFontDatabase::families();  // something read it first
    FontsBeside fixture([](const QString& file, QByteArray line) {
        return file == u"RobotoCondensed-Bold.ttf"
                   ? renamed(line, "Roboto Condensed", "Tavrel Late Probe")
                   : line;
    });
    ViewController controller(100, 100, fixture.project());
    // Qt would not list the late family: the file itself was registered.
    EXPECT_EQ(fixture.familiesOf("RobotoCondensed-Bold.ttf"),
              QStringList{QStringLiteral("Roboto Condensed")});
    EXPECT_FALSE(QFontDatabase::families().contains(u"Tavrel Late Probe"));
    EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Roboto Condensed"))).family(), u"Roboto Condensed");
}
