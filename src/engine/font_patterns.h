#pragma once

// Descriptions of the font files beside the app, as fontconfig keeps them, written by the
// build next to the files ("font_patterns.txt" in the fonts folder).
//
// Registering a font file makes fontconfig read its whole character map to build the
// face's character set: about 4 ms for each CJK face, on the start's critical path. The
// build runs that query once and writes each face's pattern in fontconfig's own text form;
// at start-up the engine parses the text (well under a millisecond) and adds the pattern
// to fontconfig's application fonts instead. A description counts only for the file it was
// made from (same name, size and first bytes, which hold the table directory with every
// table's checksum) and for the fontconfig version that made it; any other file is
// registered by reading it, as before.
//
// The text: a first line "tavrel-font-patterns 1 <fontconfig version>", then one line per
// face: file name, size, fingerprint (16 hex digits), face index and the pattern, separated
// by tabs. The pattern holds no file path; the reader's caller adds the file's own.

#include <QByteArray>
#include <QString>
#include <vector>

#include "engine/engine_export.h"

namespace tavrel::engine {

inline constexpr auto kFontPatternsFile = "font_patterns.txt";

// Limits for reading the descriptions: the file comes from outside the program.
inline constexpr qint64 kFontPatternsMaxBytes = 1 << 20;
inline constexpr int kFontPatternsMaxFaces = 64;
inline constexpr int kFontPatternsMaxIndex = 255;

struct FontFaceDescription {
    QString file;  // the file's name in the fonts folder, no folder part
    qint64 size = 0;
    quint64 fingerprint = 0;
    int index = 0;       // the face's index in the file
    QByteArray pattern;  // fontconfig's text form of the face's pattern, without the file
};

struct FontPatternsRead {
    std::vector<FontFaceDescription> faces;
    QString error;  // empty when the text was read whole
};

// The size and fingerprint of a font file (FNV-1a of its size and first 4 KiB); false when
// it cannot be read.
TAVREL_ENGINE_API bool fontFileFingerprint(const QString& path, qint64* size, quint64* fingerprint);

// The running fontconfig's version (FcGetVersion), which descriptions must have been made
// by; 0 where Qt's fonts do not come through fontconfig. Defined by the engine library (the
// build tool that writes the descriptions asks fontconfig itself).
TAVREL_ENGINE_API int fontconfigVersion();

TAVREL_ENGINE_API QByteArray writeFontPatterns(const std::vector<FontFaceDescription>& faces,
                                               int version);

// Reads the text; on any fault (over a limit, a malformed line, another fontconfig
// version than `version`) gives no faces and the reason.
TAVREL_ENGINE_API FontPatternsRead readFontPatterns(const QByteArray& text, int version);

}  // namespace tavrel::engine
