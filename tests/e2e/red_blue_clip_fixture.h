#pragma once

// The clip the video end-to-end tests play: 320 × 180, the left half red and the right half
// blue, 6 s at 30 frames a second, H.264. Made with ffmpeg into `folder` (never downloaded);
// empty when ffmpeg is missing or fails.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtGui/QRgb>

#include "support/budget.h"

namespace tavrel::test {

inline QString makeRedBlueClip(const QString& folder) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) return {};
    const QString path = folder + QStringLiteral("/red_blue.mp4");
    QProcess ffmpeg;
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=red:s=160x180:r=30:d=6"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=blue:s=160x180:r=30:d=6"), QStringLiteral("-filter_complex"),
         QStringLiteral("hstack"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-y"), path});
    if (!ffmpeg.waitForFinished(tavrel::test::budgetMs(120000)) || ffmpeg.exitCode() != 0)
        return {};
    return path;
}

inline bool isRed(QRgb p) { return qRed(p) > 180 && qBlue(p) < 80 && qGreen(p) < 80; }
inline bool isBlue(QRgb p) { return qBlue(p) > 180 && qRed(p) < 80 && qGreen(p) < 80; }
inline bool isWhite(QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200; }

}  // namespace tavrel::test
