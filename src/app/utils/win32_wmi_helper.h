#pragma once

#include <QString>

#include "platform/seam/com_wmi.h"

namespace tavrel {

// The WMI client: COM for the calling thread, the "ROOT\CIMV2" services, and reads of one
// property of the first object of a class. Stateless; every pointer it obtains it releases,
// except the services pointer handed to the caller.
class Win32WMIHelper {
public:
    static Win32WMIHelper& getInstance();

    // True when COM is (or already was) initialised for this thread as an STA.
    bool initializeCOM();
    // True when a services pointer with its security blanket set is in `servicesOut`; the
    // caller releases it. Never uninitialises COM.
    bool createAndConnectWMIService(platform::WbemServices** servicesOut);
    QString queryPropertyString(platform::WbemServices* services, const QString& className,
                                const QString& propertyName);
    QString queryMacAddress(platform::WbemServices* services);

private:
    Win32WMIHelper() = default;
};

}  // namespace tavrel
