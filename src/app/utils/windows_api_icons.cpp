// WindowsAPI: a file's icon as ICO bytes.

#include <algorithm>
#include <vector>

#include "platform/seam/icons_gdi.h"
#include "utils/log/xlog.h"
#include "utils/struct/output_buffer.h"
#include "utils/win32_ext/ico_writer.h"
#include "utils/win32_ext/win32_gdi_ext.h"
#include "utils/windows_api.h"
#include "utils/windows_api_internal.h"

namespace tavrel {

using windows_api_detail::kTag;

namespace {

static_assert(sizeof(platform::BitmapInfo) == 32, "GetObjectW is asked for a 32-byte BITMAP");

}  // namespace

// ---- icons ---------------------------------------------------------------------------

QByteArray WindowsAPI::getIconBytes(platform::HIcon icon) {
    auto& gdi = platform::iconsGdiApi();
    OutputBuffer out;
    QByteArray result;
    platform::IconInfo info{};
    // GetIconInfo hands back new colour and mask bitmaps that the caller owns. That is why both
    // are deleted below in every case. When the call fails, `info` stays zeroed and the deletes
    // receive zero handles.
    const bool gotInfo = gdi.getIconInfo(icon, &info);
    if (gotInfo) {
        platform::BitmapInfo color{};
        platform::BitmapInfo mask{};
        const int colorRead = gdi.getObjectW(info.hbmColor, sizeof color, &color);
        const int maskRead = gdi.getObjectW(info.hbmMask, sizeof mask, &mask);
        // If either bitmap cannot be described, no bytes are written and an empty QByteArray is
        // returned.
        if (colorRead != 0 && maskRead != 0) {
            const std::uint32_t colorCount = icoBitmapByteCount(color);
            const std::uint32_t maskCount = icoBitmapByteCount(mask);
            TdLog::d(kTag, QStringLiteral("getIconBytes mask= ") +
                               QString::number(gotInfo ? 1 : 0) + QStringLiteral(" w=") +
                               QString::number(mask.bmWidth) + QStringLiteral(" h=") +
                               QString::number(mask.bmHeight) + QStringLiteral(" ") +
                               QString::number(maskCount) + QStringLiteral(" ") +
                               QString::number(colorCount));
            // An oversized icon is only logged; it is still written.
            if (mask.bmWidth > 256 || mask.bmHeight > 256) {
                TdLog::w(kTag, QStringLiteral("ICO and CUR support only sizes until 256"));
            }
            // The file is written in one pass into its final buffer; the bitmaps' bits come
            // through a scratch buffer this thread keeps, so a scan of many icons does not
            // allocate and clear fresh memory per icon.
            writeIcoHeader(out, color, mask);
            TdLog::v(kTag, QStringLiteral("getIconBytes info header ok"));
            // The file is laid out as header, then colour rows, then mask rows. For example, a
            // 62-byte header with 4096 colour bytes and 128 mask bytes puts the mask at 4158 in a
            // 4286-byte array. Every byte is written, so the array can start uninitialised.
            const auto header = out.getBytes();
            result = QByteArray(static_cast<qsizetype>(header.size() + colorCount + maskCount),
                                Qt::Uninitialized);
            auto* file = reinterpret_cast<std::uint8_t*>(result.data());
            std::copy(header.begin(), header.end(), file);
            // The scratch buffer only ever grows, and each thread has its own, so concurrent scans
            // do not share it.
            thread_local std::vector<std::uint8_t> scratch;
            const auto rowsOf = [&](platform::HBitmap bitmap, const platform::BitmapInfo& b,
                                    std::uint32_t count, std::uint8_t* at) {
                if (scratch.size() < count) scratch.resize(count);
                const std::int32_t got =
                    GetBitmapBits(bitmap, static_cast<std::int32_t>(count), scratch.data());
                // Only as many bytes as GetBitmapBits actually returned are passed on as valid. A
                // zero or negative result passes an empty source span.
                const std::size_t valid =
                    std::min<std::size_t>(count, got > 0 ? static_cast<std::size_t>(got) : 0);
                writeIcoBitmapRowsTo({at, count}, b, {scratch.data(), valid});
            };
            // The colour rows go right after the header, and the mask rows go after the colour
            // rows.
            rowsOf(info.hbmColor, color, colorCount, file + header.size());
            TdLog::v(kTag, QStringLiteral("getIconBytes color ok"));
            rowsOf(info.hbmMask, mask, maskCount, file + header.size() + colorCount);
            TdLog::v(kTag, QStringLiteral("getIconBytes mask ok"));
        }
        TdLog::v(kTag, QStringLiteral("getIconBytes free bmp ok "));
    }
    // Both bitmaps from GetIconInfo are deleted on every path, including when their description
    // failed.
    gdi.deleteObject(info.hbmColor);
    gdi.deleteObject(info.hbmMask);
    TdLog::d(kTag, QStringLiteral("getIconBytes finish "));
    return result;
}

Pair<QByteArray, bool> WindowsAPI::analyseExeIconWithIconType(const QString& path) {
    auto& gdi = platform::iconsGdiApi();
    const std::u16string wpath = path.toStdU16String();
    platform::HIcon icon = 0;
    std::uint32_t id = 0;
    // Only one icon is requested: index 0 at 256×256.
    const std::uint32_t count =
        gdi.privateExtractIconsW(wpath.c_str(), 0, 256, 256, &icon, &id, 1, 0);
    bool fallback = false;
    if (count == 0) {
        // The shell may write another path into this buffer.
        char16_t buffer[platform::kMAX_PATH] = {};
        // The copy stops at MAX_PATH-1 units, so the zeroed last unit always terminates the path.
        const std::size_t n = std::min<std::size_t>(wpath.size(), platform::kMAX_PATH - 1);
        std::copy_n(wpath.data(), n, buffer);
        std::uint16_t index = 0;
        icon = gdi.extractAssociatedIconW(0, buffer, &index);
        if (icon == 0) {
            TdLog::w(kTag, QStringLiteral("analyseAndSaveExeIcon failed ") + path);
            // When no icon at all can be found, the result is empty bytes with the fallback flag
            // true.
            return {QByteArray(), true};
        }
        fallback = true;
    }
    QByteArray bytes = getIconBytes(icon);
    // getIconBytes leaves the icon alone, so it is destroyed here after its bytes are taken.
    if (icon != 0) gdi.destroyIcon(icon);
    return {bytes, fallback};
}

}  // namespace tavrel
