/*
 * Writes and parses the font patterns text, and computes the fingerprint that ties each
 * description to one font file. writeFontPatterns emits the header and one tab-separated line per
 * face. readFontPatterns checks the header, the limits and every field, and fails as a whole at
 * the first bad line, so a caller gets either all faces or none.
 */
#include "engine/font_patterns.h"

#include <QFile>
#include <QList>

namespace tavrel::engine {

namespace {

const QByteArray kMagic = QByteArrayLiteral("tavrel-font-patterns");
constexpr int kFormat = 1;
// Only this many leading bytes are hashed, together with the size; two files of equal size that
// differ only later get the same fingerprint.
constexpr qint64 kFingerprintBytes = 4096;

// One FNV-1a pass over n bytes, continuing from h so that passes can be chained.
quint64 fnv1a(quint64 h, const char* data, qint64 n) {
    for (qint64 i = 0; i < n; ++i) {
        h ^= quint64(quint8(data[i]));
        h *= 0x100000001b3ULL;
    }
    return h;
}

FontPatternsRead failed(const QString& why) {
    FontPatternsRead r;
    r.error = why;
    return r;
}

// Rejects empty names, "." and "..", and any name with a slash or backslash, so a name read from
// the text cannot point outside the fonts folder.
bool plainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

}  // namespace

bool fontFileFingerprint(const QString& path, qint64* size, quint64* fingerprint) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 n = file.size();
    const QByteArray head = file.read(kFingerprintBytes);
    // A short read fails rather than hashing part of the head: a 1000-byte file must yield all
    // 1000 bytes, and a larger one exactly 4096.
    if (head.size() != qMin(n, kFingerprintBytes)) return false;
    quint64 h = 0xcbf29ce484222325ULL;
    // The size is hashed first as its raw in-memory bytes, so the result depends on the host's
    // byte order.
    h = fnv1a(h, reinterpret_cast<const char*>(&n), sizeof n);
    h = fnv1a(h, head.constData(), head.size());
    *size = n;
    *fingerprint = h;
    return true;
}

QByteArray writeFontPatterns(const std::vector<FontFaceDescription>& faces, int version) {
    QByteArray out =
        kMagic + ' ' + QByteArray::number(kFormat) + ' ' + QByteArray::number(version) + '\n';
    for (const auto& f : faces) {
        // The fingerprint is zero-padded to the 16 hex digits the reader demands; for example,
        // 0xabc is written as 0000000000000abc.
        out += f.file.toUtf8() + '\t' + QByteArray::number(f.size) + '\t' +
               QByteArray::number(f.fingerprint, 16).rightJustified(16, '0') + '\t' +
               QByteArray::number(f.index) + '\t' + f.pattern + '\n';
    }
    return out;
}

FontPatternsRead readFontPatterns(const QByteArray& text, int version) {
    if (text.size() > kFontPatternsMaxBytes)
        return failed(QStringLiteral("larger than %1 bytes").arg(kFontPatternsMaxBytes));
    QList<QByteArray> lines = text.split('\n');
    // A trailing newline leaves an empty last piece, which is dropped; any other empty line stays
    // and fails the five-field check.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.isEmpty()) return failed(QStringLiteral("empty"));
    const QList<QByteArray> head = lines.first().split(' ');
    if (head.size() != 3 || head[0] != kMagic || head[1] != QByteArray::number(kFormat))
        return failed(QStringLiteral("not a font patterns file of format %1").arg(kFormat));
    if (head[2] != QByteArray::number(version))
        return failed(QStringLiteral("written by fontconfig %1, this is %2")
                          .arg(QString::fromLatin1(head[2]))
                          .arg(version));
    // The header line is not counted: 65 face lines fail, and 64 pass.
    if (lines.size() - 1 > kFontPatternsMaxFaces)
        return failed(QStringLiteral("more than %1 faces").arg(kFontPatternsMaxFaces));
    FontPatternsRead r;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        if (fields.size() != 5) return failed(where + QStringLiteral("not five fields"));
        FontFaceDescription f;
        f.file = QString::fromUtf8(fields[0]);
        bool sizeOk = false, fingerprintOk = false, indexOk = false;
        f.size = fields[1].toLongLong(&sizeOk);
        f.fingerprint = fields[2].toULongLong(&fingerprintOk, 16);
        f.index = fields[3].toInt(&indexOk);
        f.pattern = fields[4];
        if (!plainName(f.file)) return failed(where + QStringLiteral("not a plain file name"));
        // The exact 16-digit length rejects a shorter hex field even though it parses.
        if (!sizeOk || f.size < 0 || !fingerprintOk || fields[2].size() != 16)
            return failed(where + QStringLiteral("bad size or fingerprint"));
        if (!indexOk || f.index < 0 || f.index > kFontPatternsMaxIndex)
            return failed(where + QStringLiteral("bad face index"));
        if (f.pattern.isEmpty()) return failed(where + QStringLiteral("no pattern"));
        r.faces.push_back(std::move(f));
    }
    // error stays empty here, which callers read as success.
    return r;
}

}  // namespace tavrel::engine
