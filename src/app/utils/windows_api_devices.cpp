// WindowsAPI: device facts through WMI and the present monitors' EDIDs.

#include <QRegularExpression>
#include <algorithm>
#include <exception>
#include <vector>

#include "platform/seam/com_wmi.h"
#include "platform/seam/setupapi.h"
#include "utils/log/xlog.h"
#include "utils/win32_wmi_helper.h"
#include "utils/windows_api.h"
#include "utils/windows_api_internal.h"

namespace tavrel {

using windows_api_detail::kTag;

namespace {

// One WMI read: COM for this thread, the services, the query, and exactly one
// CoUninitialize for a successful initialisation.
template <class Query>
QString wmiRead(Query query) {
    // A failed COM start returns "" at once with no CoUninitialize, because only a successful
    // initialisation is balanced by one.
    auto& helper = Win32WMIHelper::getInstance();
    if (!helper.initializeCOM()) return {};
    platform::WbemServices* services = nullptr;
    // COM did start here, so this failure path undoes it once; `services` was never filled, so
    // there is nothing to release.
    if (!helper.createAndConnectWMIService(&services)) {
        platform::comApi().coUninitialize();
        return {};
    }
    QString text;
    // A throwing query still releases the services and uninitialises COM before the exception goes
    // on to wmiRead's caller. Only getGpuModel and getMacAddress catch it, and they catch only
    // std::exception.
    try {
        text = query(helper, services);
    } catch (...) {
        services->release();
        platform::comApi().coUninitialize();
        throw;
    }
    // The services pointer is released before CoUninitialize, because COM interface pointers must
    // be released while COM is still initialised on the thread.
    services->release();
    platform::comApi().coUninitialize();
    return text;
}

}  // namespace

// ---- device facts --------------------------------------------------------------------

QString WindowsAPI::getMotherBoardSn() {
    return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
        return h.queryPropertyString(s, QStringLiteral("Win32_BaseBoard"),
                                     QStringLiteral("SerialNumber"));
    });
}

QString WindowsAPI::getGpuModel() {
    // Any std::exception from the WMI read is logged with its what() text and turned into "".
    // Exceptions of other types are not caught here.
    try {
        return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
            return h.queryPropertyString(s, QStringLiteral("Win32_VideoController"),
                                         QStringLiteral("Name"));
        });
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("getGpuModel error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

QString WindowsAPI::getProcessorId() {
    return wmiRead([](Win32WMIHelper& h, platform::WbemServices* s) {
        return h.queryPropertyString(s, QStringLiteral("Win32_Processor"),
                                     QStringLiteral("ProcessorId"));
    });
}

QString WindowsAPI::getMacAddress() {
    try {
        return wmiRead(
            [](Win32WMIHelper& h, platform::WbemServices* s) { return h.queryMacAddress(s); });
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("getMacAddress error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

// ---- monitors ------------------------------------------------------------------------

QString WindowsAPI::_extractManufacturer(const QByteArray& edid) {
    // The manufacturer is a big-endian 16-bit word at bytes 8 and 9 that packs three 5-bit
    // letters, each 1..26, so adding 64 gives 'A'..'Z'. For example, w = 0x0443 splits into 1, 2
    // and 3 and gives "ABC". Fewer than 10 bytes gives "".
    if (edid.size() < 10) return {};
    const auto b = [&](int i) {
        return static_cast<unsigned>(static_cast<unsigned char>(edid[i]));
    };
    const unsigned w = b(8) * 256 + b(9);
    QString out;
    out += QChar(static_cast<char16_t>(((w >> 10) & 31) + 64));
    out += QChar(static_cast<char16_t>(((w >> 5) & 31) + 64));
    out += QChar(static_cast<char16_t>((w & 31) + 64));
    return out;
}

QString WindowsAPI::_extractEDID(const QByteArray& edid, int tag) {
    const auto b = [&](qsizetype i) {
        return static_cast<unsigned>(static_cast<unsigned char>(edid[i]));
    };
    const qsizetype length = edid.size();
    // The scan starts at offset 70 and reads each byte pair little-endian, so tag 0xFC00 matches a
    // 0x00 byte followed by 0xFC. A block of 71 bytes or fewer is never scanned and gives "".
    for (qsizetype i = 70; i < length - 1; ++i) {
        const unsigned v = b(i) + 256 * b(i + 1);
        if (v != static_cast<unsigned>(tag)) continue;
        TdLog::d(kTag, QStringLiteral("find edid tag: ") + QString::number(tag, 16) +
                           QStringLiteral(" ") + QString::number(i));
        QString text;
        // The text begins three bytes after the match and stops at the first byte outside
        // printable ASCII 32..126. For example, 00 FC 00 'A' 'B' 0A at offset 72 gives "AB". A
        // match with no text keeps the scan going at the next offset.
        for (qsizetype j = i + 3; j < length; ++j) {
            const unsigned c = b(j);
            if (c < 32 || c > 126) {
                TdLog::w(kTag, QStringLiteral("find unformat char: ") + QString::number(c, 16) +
                                   QStringLiteral(" ") + QString::number(c) +
                                   QStringLiteral(" ,exit extract index=") + QString::number(j));
                break;
            }
            text += QChar(static_cast<char16_t>(c));
        }
        if (!text.isEmpty()) {
            TdLog::d(kTag, QStringLiteral("find edid field: ") + text);
            return text;
        }
    }
    return {};
}

QString WindowsAPI::_extractDigitalSN(const QByteArray& edid) {
    // Bytes 12..15 form a little-endian 32-bit number. For example, 01 02 00 00 gives 1 + 512 =
    // "513". When each of the four bytes is 0 or 255 (any mix), the block counts as having no
    // number and gives "".
    if (edid.size() < 16) return {};
    const auto b = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(edid[i]));
    };
    bool allBlank = true;
    for (int i = 12; i < 16; ++i) allBlank = allBlank && (b(i) == 0 || b(i) == 255);
    if (allBlank) return {};
    const std::uint32_t sn = b(12) + 256u * b(13) + 65536u * b(14) + 16777216u * b(15);
    return QString::number(sn);
}

MonitorInfo WindowsAPI::_monitorInfoFromEdid(const QByteArray& edid) {
    QString model = _extractEDID(edid, 0xFC00);
    // Every whitespace character is removed from the model name, not just the trailing ones.
    model.remove(QRegularExpression(QStringLiteral("\\s")));
    QString serial = _extractEDID(edid, 0xFF00);
    // The numeric serial is used only when the block has no text serial descriptor.
    if (serial.isEmpty()) serial = _extractDigitalSN(edid);
    return MonitorInfo(_extractManufacturer(edid), model, serial);
}

QList<MonitorInfo> WindowsAPI::getAllMonitorsInfo() {
    QList<MonitorInfo> list;
    auto& api = platform::setupApi();
    const platform::DevInfoSet set = api.setupDiGetClassDevsW(&platform::kGUID_DEVCLASS_MONITOR,
                                                              nullptr, 0, platform::kDIGCF_PRESENT);
    // The seam reports a failed device set as a negative value.
    if (set < 0) {
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo SetupDiGetClassDevs failed: ") +
                           QString::number(set) + QStringLiteral(" error=") +
                           QString::number(api.getLastError()));
        // Nothing to destroy: the set was never created.
        return list;
    }
    platform::SpDevInfoData data{};
    // SetupAPI requires cbSize to be set before the first enumeration call. The same record is
    // reused for every index.
    data.cbSize = sizeof(platform::SpDevInfoData);
    // Enumeration ends at the first index for which the call fails, whether because the list has
    // ended or because of an error.
    for (std::uint32_t i = 0; api.setupDiEnumDeviceInfo(set, i, &data); ++i) {
        const platform::DevRegKey key = api.setupDiOpenDevRegKey(
            set, &data, platform::kDICS_FLAG_GLOBAL, 0, platform::kDIREG_DEV, platform::kKEY_READ);
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo  ") + QString::number(i) +
                           QStringLiteral(" SetupDiOpenDevRegKey: ") +
                           QString::number(static_cast<quint64>(key), 16) + QStringLiteral(" "));
        // A device whose registry key does not open is skipped. No key is closed for it, since
        // none was opened.
        if (key == platform::kINVALID_HANDLE_VALUE) continue;
        std::uint32_t type = 0;
        std::uint32_t size = 512;
        // This first query passes no data buffer, so it only reports the value's type and the byte
        // count it needs.
        const std::int32_t status =
            api.regQueryValueExW(key, u"EDID", nullptr, &type, nullptr, &size);
        TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo RegQueryValueEx: ") +
                           QString::number(status) + QStringLiteral(" ") + QString::number(type) +
                           QStringLiteral(" ") + QString::number(size));
        if (status == platform::kERROR_SUCCESS && type == platform::kREG_BINARY && size > 0) {
            TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID"));
            // The second query fills a buffer of exactly that size. Taking the smaller of `read`
            // and `size` keeps the QByteArray within the buffer.
            std::vector<std::uint8_t> buffer(size, 0);
            std::uint32_t read = size;
            if (api.regQueryValueExW(key, u"EDID", nullptr, nullptr, buffer.data(), &read) ==
                platform::kERROR_SUCCESS) {
                TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID success"));
                const auto n = static_cast<qsizetype>(std::min(read, size));
                list.append(_monitorInfoFromEdid(
                    QByteArray(reinterpret_cast<const char*>(buffer.data()), n)));
            }
        } else {
            TdLog::d(kTag, QStringLiteral("getAllMonitorsInfo get EDID error ") +
                               QString::number(api.getLastError()));
        }
        // Every key that did open is closed here, whether or not its EDID was read.
        api.regCloseKey(key);
    }
    // The device set is destroyed only on this path, because the early return above happens before
    // any set exists.
    api.setupDiDestroyDeviceInfoList(set);
    return list;
}

}  // namespace tavrel
