/*
 * Reads strings from WMI through the platform COM wrappers, behind a process-wide singleton. A
 * caller initialises COM on its thread, gets a connected and authenticated services pointer from
 * createAndConnectWMIService, and then runs WQL queries through queryPropertyString or
 * queryMacAddress. Each property read goes through readProperty, which copies any string out and
 * clears the variant. Interfaces are released through releaseOnce on every exit, and failures are
 * logged and become false or an empty string.
 */
#include "utils/win32_wmi_helper.h"

#include <exception>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("Win32WMIHelper");

// Cast to unsigned so a failure code prints as plain hex digits: -1 gives "ffffffff".
QString hex32(platform::HResult hr) { return QString::number(static_cast<std::uint32_t>(hr), 16); }

QString describe(platform::HResult hr) {
    return QString::fromStdString(platform::comApi().errorDescription(hr));
}

// Releases a COM-style interface once and forgets it.
template <class T>
void releaseOnce(T*& p) {
    // Nulling the pointer makes a second call on the same variable do nothing.
    if (p) {
        p->release();
        p = nullptr;
    }
}

// Reads one property into a fresh variant, clears it and hands back the text (or "" when
// the read fails or the property holds no string). `isString` reports whether it did.
struct PropertyRead {
    platform::HResult hr = platform::kE_FAIL;
    bool isString = false;
    QString text;
};

PropertyRead readProperty(platform::WbemClassObject* object, const QString& name) {
    PropertyRead r;
    platform::Variant value;
    const std::u16string wname = name.toStdU16String();
    r.hr = object->get(wname.c_str(), 0, &value);
    // Only a successful read of a string variant yields text; any other type leaves isString false
    // and the text empty. The variant is cleared after the copy on both paths.
    if (r.hr >= 0 && value.vt == platform::kVT_BSTR) {
        r.isString = true;
        r.text = QString::fromStdU16String(value.bstrVal);
    }
    platform::comApi().variantClear(&value);
    return r;
}

}  // namespace

Win32WMIHelper& Win32WMIHelper::getInstance() {
    // A function-local static: it is created on the first call and shared by every later one.
    static auto* instance = new Win32WMIHelper();
    return *instance;
}

bool Win32WMIHelper::initializeCOM() {
    const platform::HResult hr =
        platform::comApi().coInitializeEx(nullptr, platform::kCOINIT_APARTMENTTHREADED);
    // Any non-negative result counts as success, including the one reporting that COM was already
    // initialised on this thread.
    if (hr >= 0) return true;
    TdLog::d(kTag, QStringLiteral("CoInitializeEx + ") + describe(hr));
    return false;
}

// Creates a locator, connects it to ROOT\CIMV2, then sets the proxy's security. *servicesOut is
// written only once all three steps succeed; otherwise it is left untouched.
bool Win32WMIHelper::createAndConnectWMIService(platform::WbemServices** servicesOut) {
    platform::WbemLocator* locator = nullptr;
    try {
        auto& com = platform::comApi();
        platform::HResult hr = com.coCreateInstance(platform::kCLSID_WbemLocator, nullptr,
                                                    platform::kCLSCTX_INPROC_SERVER,
                                                    platform::kIID_IWbemLocator, &locator);
        if (hr < 0) {
            TdLog::w(kTag, QStringLiteral("Failed to create IWbemLocator object. HRESULT: 0x") +
                               hex32(hr));
            releaseOnce(locator);
            return false;
        }
        TdLog::d(kTag, QStringLiteral("enter connect wmi "));
        platform::WbemServices* services = nullptr;
        hr = locator->connectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    &services);
        // The locator is needed only for the connect call, so it is released before the result is
        // checked, on both paths.
        releaseOnce(locator);
        if (hr < 0) {
            TdLog::e(kTag, QStringLiteral("Could not connect to WMI. HRESULT: 0x") + hex32(hr));
            releaseOnce(services);
            return false;
        }
        // Sets Windows authentication, call-level checks and impersonation on the services proxy
        // so the WMI side can impersonate the caller.
        hr = com.coSetProxyBlanket(
            services, platform::kRPC_C_AUTHN_WINNT, platform::kRPC_C_AUTHZ_NONE, nullptr,
            platform::kRPC_C_AUTHN_LEVEL_CALL, platform::kRPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
            platform::kEOAC_NONE);
        if (hr < 0) {
            TdLog::e(kTag, QStringLiteral("Could not set proxy blanket. HRESULT: 0x") + hex32(hr));
            // The caller gets nothing to release on failure, so the services go here.
            releaseOnce(services);
            return false;
        }
        *servicesOut = services;
        return true;
    } catch (const std::exception& e) {
        releaseOnce(locator);
        TdLog::w(kTag, QStringLiteral("exception ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Selects every column of className and reads propertyName from the first object only. A failed
// query, no rows or a failed read each give an empty string.
QString Win32WMIHelper::queryPropertyString(platform::WbemServices* services,
                                            const QString& className, const QString& propertyName) {
    platform::WbemEnumerator* enumerator = nullptr;
    const std::u16string query = (QStringLiteral("SELECT * FROM ") + className).toStdU16String();
    const platform::HResult hr = services->execQuery(
        u"WQL", query.c_str(),
        platform::kWBEM_FLAG_FORWARD_ONLY | platform::kWBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
        &enumerator);
    if (hr < 0) {
        TdLog::d(kTag, QStringLiteral("execQuery + ") + describe(hr));
        releaseOnce(enumerator);
        return {};
    }
    platform::WbemClassObject* object = nullptr;
    std::uint32_t returned = 0;
    // Waits with no timeout for one object. The call's own result is not checked; only the
    // returned count and pointer are.
    enumerator->next(platform::kWBEM_INFINITE, 1, &object, &returned);
    if (returned == 0 || object == nullptr) {
        TdLog::d(kTag, QStringLiteral("execQuery next =0"));
        releaseOnce(object);
        releaseOnce(enumerator);
        return {};
    }
    const PropertyRead read = readProperty(object, propertyName);
    const QString text = read.hr < 0 ? QString() : read.text;
    TdLog::d(kTag, QStringLiteral("Current ") + propertyName + QStringLiteral(": ") + text);
    releaseOnce(object);
    releaseOnce(enumerator);
    return text;
}

// Walks the IP-enabled adapters in the order WMI returns them and hands back the first non-empty
// string MACAddress. Null, empty or failed reads are skipped, and the result is empty when no
// adapter qualifies.
QString Win32WMIHelper::queryMacAddress(platform::WbemServices* services) {
    platform::WbemEnumerator* enumerator = nullptr;
    try {
        const platform::HResult hr = services->execQuery(
            u"WQL",
            u"SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE",
            platform::kWBEM_FLAG_FORWARD_ONLY | platform::kWBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
            &enumerator);
        if (hr < 0) {
            TdLog::d(kTag, QStringLiteral("queryMacAddress execQuery failed: ") + describe(hr));
            releaseOnce(enumerator);
            return {};
        }
        for (;;) {
            platform::WbemClassObject* object = nullptr;
            std::uint32_t returned = 0;
            enumerator->next(platform::kWBEM_INFINITE, 1, &object, &returned);
            if (returned == 0 || object == nullptr) {
                TdLog::d(kTag, QStringLiteral("queryMacAddress: no more adapters"));
                releaseOnce(object);
                releaseOnce(enumerator);
                return {};
            }
            // An exception while reading one adapter is logged, and the loop moves on to the next
            // adapter.
            try {
                const PropertyRead read = readProperty(object, QStringLiteral("MACAddress"));
                if (read.hr >= 0) {
                    if (!read.isString) {
                        TdLog::d(kTag, QStringLiteral("MACAddress is null for this adapter"));
                    } else if (!read.text.isEmpty()) {
                        TdLog::d(kTag, QStringLiteral("Found valid MACAddress: ") + read.text);
                        releaseOnce(object);
                        releaseOnce(enumerator);
                        return read.text;
                    }
                }
            } catch (const std::exception& e) {
                TdLog::e(kTag, QStringLiteral("queryMacAddress get property error: ") +
                                   QString::fromUtf8(e.what()));
            }
            // Released before the next fetch, so at most one adapter object is held at a time.
            releaseOnce(object);
        }
    } catch (const std::exception& e) {
        releaseOnce(enumerator);
        TdLog::e(kTag, QStringLiteral("queryMacAddress error: ") + QString::fromUtf8(e.what()));
        return {};
    }
}

}  // namespace tavrel
