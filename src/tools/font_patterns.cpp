// Build-time tool: writes fontconfig's description of every face of the given font files
// (engine/font_patterns.h), so the app's start adds the faces to fontconfig without reading
// their character maps again.
//
//   font_patterns OUT FONT...
//
// Each file's name (without its folder) is what the description is found by at start-up;
// the patterns hold no path, so the folder may move. Fails on a file fontconfig does not
// read as a font.

#include "engine/font_patterns.h"

#include <fontconfig/fontconfig.h>

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <vector>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "font_patterns: %s\n", message.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrel::engine;
    if (argc < 3) return fail(QStringLiteral("usage: font_patterns OUT FONT..."));
    if (!FcInit()) return fail(QStringLiteral("fontconfig did not start"));
    std::vector<FontFaceDescription> faces;
    for (int a = 2; a < argc; ++a) {
        const QString path = QString::fromLocal8Bit(argv[a]);
        FontFaceDescription f;
        f.file = QFileInfo(path).fileName();
        if (!fontFileFingerprint(path, &f.size, &f.fingerprint))
            return fail(QStringLiteral("cannot read ") + path);
        int count = 1;
        for (int index = 0; index < count; ++index) {
            FcPattern* pattern =
                FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(argv[a]), index, nullptr, &count);
            if (!pattern) return fail(QStringLiteral("not a font: ") + path);
            FcPatternDel(pattern, FC_FILE);
            FcChar8* text = FcNameUnparse(pattern);
            FcPatternDestroy(pattern);
            if (!text) return fail(QStringLiteral("no text form for ") + path);
            f.index = index;
            f.pattern = QByteArray(reinterpret_cast<const char*>(text));
            FcStrFree(text);
            if (f.pattern.contains('\t') || f.pattern.contains('\n'))
                return fail(QStringLiteral("a pattern with a tab or line break: ") + path);
            faces.push_back(f);
        }
    }
    const QByteArray text = writeFontPatterns(faces, FcGetVersion());
    // The reader's own check: what it would refuse is not written.
    const FontPatternsRead back = readFontPatterns(text, FcGetVersion());
    if (!back.error.isEmpty()) return fail(back.error);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        return fail(QStringLiteral("cannot write ") + out.fileName());
    return 0;
}
