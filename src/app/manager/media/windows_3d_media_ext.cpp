/*
 * Helpers for stored 3D media: a printable form of a record, a strict parser for whole decimal
 * numbers, and the full/half splice choice from the width-to-height ratio. The remaining helpers
 * give the thumbnail file name and a file name's extension.
 */
#include "manager/media/windows_3d_media_ext.h"

#include <QCryptographicHash>
#include <limits>

namespace tavrel::Windows3DMediaExt {

namespace {

template <typename T>
QString orNull(const std::optional<T>& v) {
    if (!v) return QStringLiteral("null");
    if constexpr (std::is_same_v<T, QString>) {
        return *v;
    } else if constexpr (std::is_same_v<T, bool>) {
        return *v ? QStringLiteral("true") : QStringLiteral("false");
    } else {
        return QString::number(*v);
    }
}

}  // namespace

QString printToString(const Windows3DMedia& media) {
    // A record not yet stored carries kNewRecordId and prints its id as null.
    const QString id =
        media.id == kNewRecordId ? QStringLiteral("null") : QString::number(media.id);
    return QStringLiteral("id:") + id + QStringLiteral(" path:") + media.path +
           QStringLiteral(" videoThumbnailPath:") + orNull(media.videoThumbnailPath) +
           QStringLiteral(" is3D:") + orNull(media.is3D) + QStringLiteral(", videoSize=") +
           orNull(media.videoWidth) + QLatin1Char('x') + orNull(media.videoHeight);
}

std::optional<std::int64_t> parseWholeDecimal(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // An empty text or a bare sign is unset.
    if (i == text.size()) return std::nullopt;
    // Accumulated as a negative number, whose range holds the minimum too.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Rejects a step that would go below the minimum. For "123" the value runs 0, -1, -12,
        // -123 and is negated at the end.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // "9223372036854775808" reaches the minimum but has no positive counterpart, so it is unset.
    if (value == kMin) return std::nullopt;
    return -value;
}

std::optional<Win3dMediaSplice> spliceTypeFor(std::optional<std::int64_t> width,
                                              std::optional<std::int64_t> height) {
    if (!width || !height) return std::nullopt;
    const double ratio = static_cast<double>(*width) / static_cast<double>(*height);
    // 3840/1080 is about 3.56, so full; 1920/1080 is about 1.78, so half.
    return ratio > 2.0 ? Win3dMediaSplice::full : Win3dMediaSplice::half;
}

QString thumbnailFileName(const QString& name) {
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex()) + QStringLiteral(".jpeg");
}

QString extensionOf(const QString& name) {
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.b.mp4" gives "mp4"; "a." gives "".
    return dot < 0 ? QString() : name.mid(dot + 1);
}

}  // namespace tavrel::Windows3DMediaExt
