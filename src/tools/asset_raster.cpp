// Build-time tool: renders the project's SVG drawings into the raster images the screens
// use. The same input always gives the same bytes (no time stamps, no text chunks), so a
// rebuild changes nothing unless a drawing or a size did.
//
//   asset_raster png SOURCE.svg OUT.png WIDTH HEIGHT
//   asset_raster ico SOURCE.svg OUT.ico SIZE...      (each SIZE in 16..256)
//
// An icon file holds one image per size: 32-bit bitmaps below 256 px (what every Windows
// version reads), a PNG at 256 px (the only form a 256 px entry takes).

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "asset_raster: %s\n", qPrintable(message));
    return 1;
}

// The drawing at exactly width x height pixels, straight (not premultiplied) alpha.
QImage render(QSvgRenderer& svg, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A 32-bit device-independent bitmap as an icon entry stores it: the header gives twice the
// height (colour rows, then the 1-bit transparency mask), rows bottom-up, BGRA.
QByteArray iconBitmap(const QImage& image) {
    const int size = image.width();
    const int maskStride = ((size + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(size));
    put32(out, quint32(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, quint32(size * size * 4 + maskStride * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray mask(maskStride, '\0');
        for (int x = 0; x < size; ++x)
            if (qAlpha(row[x]) == 0) mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        out.append(mask);
    }
    return out;
}

QByteArray icon(QSvgRenderer& svg, const std::vector<int>& sizes) {
    std::vector<QByteArray> entries;
    for (int size : sizes) {
        const QImage image = render(svg, size, size);
        entries.push_back(size >= 256 ? png(image) : iconBitmap(image));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, quint16(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(size >= 256 ? 0 : size));
        out.append(char(0));  // no palette
        out.append(char(0));
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, quint32(entries[i].size()));
        put32(out, offset);
        offset += quint32(entries[i].size());
    }
    for (const auto& e : entries) out.append(e);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Only painting is done: no window system is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) return fail(QStringLiteral("usage: png|ico SOURCE.svg OUT ..."));
    const QString mode = args[1];
    QSvgRenderer svg(args[2]);
    if (!svg.isValid()) return fail(QStringLiteral("cannot read the drawing ") + args[2]);

    QByteArray bytes;
    if (mode == u"png" && args.size() == 6) {
        bool okW = false, okH = false;
        const int w = args[4].toInt(&okW), h = args[5].toInt(&okH);
        if (!okW || !okH || w < 1 || h < 1 || w > 4096 || h > 4096)
            return fail(QStringLiteral("bad size ") + args[4] + u'x' + args[5]);
        bytes = png(render(svg, w, h));
    } else if (mode == u"ico") {
        std::vector<int> sizes;
        for (int i = 4; i < args.size(); ++i) {
            bool ok = false;
            const int s = args[i].toInt(&ok);
            if (!ok || s < 16 || s > 256) return fail(QStringLiteral("bad icon size ") + args[i]);
            sizes.push_back(s);
        }
        bytes = icon(svg, sizes);
    } else {
        return fail(QStringLiteral("unknown mode or arguments: ") + args.mid(1).join(u' '));
    }
    if (bytes.isEmpty() || !writeFile(args[3], bytes))
        return fail(QStringLiteral("cannot write ") + args[3]);
    return 0;
}
