// Shell, devices and windows through the seam: what the app asks of them and the shape of
// the answers, without depending on what this machine has plugged in.

#include <gtest/gtest.h>

#include <string>

#include "contract/contract_fixture.h"
#include "platform/path/win_path.h"
#include "platform/seam/com_wmi.h"
#include "platform/seam/setupapi.h"
#include "platform/seam/shell.h"
#include "platform/seam/top_windows.h"

namespace tavrel::contract {
namespace {

using namespace platform;

// Two refusals: a scheme nobody registered, and an existing file opened with cbSize 0. NOASYNC
// makes the call return its result before going on, and NO_UI suppresses error dialogs.
TEST(ShellContract, UnregisteredSchemeAndWrongRecordSizeStartNothing) {
    auto m = makeMachine();
    ShellExecuteInfo info;
    info.cbSize = kSHELLEXECUTEINFOW_SIZE;
    info.fMask = kSEE_MASK_NOASYNC | kSEE_MASK_FLAG_NO_UI;
    info.lpVerb = u"open";
    info.lpFile = u"tavrel-unregistered-scheme:probe";
    info.nShow = kSW_SHOW;
    EXPECT_EQ(shellApi().shellExecuteExW(&info), 0);

    // The file exists, so the zero record size alone is what makes the second call fail.
    m->file(m->scratch() + u"\\note.tavrelnothing", textBytes("x"));
    const std::u16string file = m->scratch() + u"\\note.tavrelnothing";
    info.lpFile = file.c_str();
    info.cbSize = 0;
    EXPECT_EQ(shellApi().shellExecuteExW(&info), 0) << "cbSize must be the record's size";
}

// A scheme whose registered open command names a program that is not there starts
// nothing: the shell reports the failure and hands the URI to nobody else.
TEST(ShellContract, RegisteredCommandWithAMissingProgramStartsNothing) {
    auto m = makeMachine();
    const std::u16string scheme = u"tavrel-contract-missing";
    // The quoted program path lies in scratch, where nothing was ever created.
    m->uriScheme(scheme, u"\"" + m->scratch() + u"\\missing-handler.exe\" \"%1\"");
    ShellExecuteInfo info;
    info.cbSize = kSHELLEXECUTEINFOW_SIZE;
    info.fMask = kSEE_MASK_NOASYNC | kSEE_MASK_FLAG_NO_UI;
    info.lpVerb = u"open";
    const std::u16string uri = scheme + u"://probe";
    info.lpFile = uri.c_str();
    info.nShow = kSW_SHOW;
    EXPECT_EQ(shellApi().shellExecuteExW(&info), 0);
}

TEST(DevicesContract, MonitorEnumerationChecksTheRecordAndEnds) {
    auto& api = setupApi();
    const DevInfoSet set =
        api.setupDiGetClassDevsW(&kGUID_DEVCLASS_MONITOR, nullptr, 0, kDIGCF_PRESENT);
    // The handle must be valid even on a machine with no monitor present.
    ASSERT_NE(set, DevInfoSet(kINVALID_HANDLE_VALUE));
    SpDevInfoData data{};
    // A zero cbSize is refused before any device is looked at, with ERROR_INVALID_USER_BUFFER.
    data.cbSize = 0;
    EXPECT_FALSE(api.setupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(api.getLastError(), std::uint32_t(kERROR_INVALID_USER_BUFFER));
    data.cbSize = kSP_DEVINFO_DATA_SIZE;
    std::uint32_t count = 0;
    // Stops at the first index past the end, with a cap of 64 so a backend that never ends cannot
    // hang the test. The end is proven by ERROR_NO_MORE_ITEMS, not by a count, so any number of
    // monitors passes.
    while (count < 64 && api.setupDiEnumDeviceInfo(set, count, &data)) {
        EXPECT_EQ(data.classGuid, kGUID_DEVCLASS_MONITOR);
        ++count;
    }
    EXPECT_EQ(api.getLastError(), std::uint32_t(kERROR_NO_MORE_ITEMS)) << count << " monitors";
    EXPECT_TRUE(api.setupDiDestroyDeviceInfoList(set));
}

TEST(WmiContract, PropertiesTheAppReadsArePresentAndTyped) {
    auto& com = comApi();
    const HResult init = com.coInitializeEx(nullptr, kCOINIT_MULTITHREADED);
    // S_FALSE means the thread was already initialised and is accepted too; the final uninitialise
    // balances either answer.
    ASSERT_TRUE(init == kS_OK || init == kS_FALSE) << init;
    WbemLocator* locator = nullptr;
    ASSERT_EQ(com.coCreateInstance(kCLSID_WbemLocator, nullptr, kCLSCTX_INPROC_SERVER,
                                   kIID_IWbemLocator, &locator),
              kS_OK);
    WbemServices* services = nullptr;
    ASSERT_EQ(locator->connectServer(u"ROOT\\CIMV2", nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     &services),
              kS_OK);
    EXPECT_EQ(com.coSetProxyBlanket(services, kRPC_C_AUTHN_WINNT, kRPC_C_AUTHZ_NONE, nullptr,
                                    kRPC_C_AUTHN_LEVEL_CALL, kRPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                    kEOAC_NONE),
              kS_OK);
    struct Row {
        const char16_t* query;
        const char16_t* property;
    };
    // The app's four queries. Each property must read as a string, or as null where the machine
    // has no value, and a class with no objects skips the check.
    const Row rows[] = {
        {u"SELECT * FROM Win32_BaseBoard", u"SerialNumber"},
        {u"SELECT * FROM Win32_VideoController", u"Name"},
        {u"SELECT * FROM Win32_Processor", u"ProcessorId"},
        {u"SELECT MACAddress FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE",
         u"MACAddress"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(winpath::toUtf8(r.query));
        WbemEnumerator* e = nullptr;
        ASSERT_EQ(services->execQuery(u"WQL", r.query,
                                      kWBEM_FLAG_FORWARD_ONLY | kWBEM_FLAG_RETURN_IMMEDIATELY,
                                      nullptr, &e),
                  kS_OK);
        ASSERT_NE(e, nullptr);
        WbemClassObject* object = nullptr;
        std::uint32_t returned = 0;
        // Only the first object is requested; returned stays 0 when the class is empty.
        e->next(kWBEM_INFINITE, 1, &object, &returned);
        if (returned == 1 && object) {
            Variant v;
            EXPECT_EQ(object->get(r.property, 0, &v), kS_OK);
            EXPECT_TRUE(v.vt == kVT_BSTR || v.vt == kVT_NULL) << v.vt;
            // The variant is cleared and the object released inside the loop, so nothing outlives
            // the services released below.
            com.variantClear(&v);
            object->release();
        }
        e->release();
    }
    WbemEnumerator* e = nullptr;
    // No flags this time: the call itself must refuse the class, unless Wine accepts it.
    const HResult unknown =
        services->execQuery(u"WQL", u"SELECT * FROM Win32_NoSuchClass", 0, nullptr, &e);
    if (underWine() && unknown == kS_OK) {
        // Wine accepts the query and gives no object; Windows refuses the class.
        WbemClassObject* object = nullptr;
        std::uint32_t returned = 0;
        e->next(kWBEM_INFINITE, 1, &object, &returned);
        EXPECT_EQ(returned, 0u);
    } else {
        EXPECT_NE(unknown, kS_OK);
    }
    if (e) e->release();
    services->release();
    locator->release();

    // The description of a failure code is its hexadecimal form and a space, followed by a message
    // with no trailing newline.
    const std::string text = com.errorDescription(kE_FAIL);
    EXPECT_EQ(text.rfind("0x80004005 ", 0), 0u) << text;
    EXPECT_GT(text.size(), 11u) << "the message follows the code";
    EXPECT_NE(text.back(), '\n');
    com.coUninitialize();
}

TEST(WindowsContract, TitleLookupFindsOwnWindow) {
    auto m = makeMachine();
    m->window(u"Tavrel contract window");
    auto& api = topWindowsApi();
    const HWnd found = api.findWindowW(nullptr, u"Tavrel contract window");
    EXPECT_NE(found, 0u);
    EXPECT_EQ(api.findWindowW(nullptr, u"Tavrel contract window that is not there"), 0u);

    struct Search {
        HWnd found = 0;
        int seen = 0;
    } search;
    // The callback returns 1 to go on through every top-level window, and the Search record
    // reaches it through the integer context.
    api.enumWindows(
        [](HWnd w, std::intptr_t context) -> std::int32_t {
            auto* s = reinterpret_cast<Search*>(context);
            ++s->seen;
            char title[64];
            const std::int32_t n = topWindowsApi().getWindowTextA(w, title, sizeof title);
            if (n > 0 && std::string(title, n) == "Tavrel contract window") s->found = w;
            return 1;
        },
        reinterpret_cast<std::intptr_t>(&search));
    EXPECT_EQ(search.found, found);
    // A 7-byte buffer holds six characters and the NUL, so the title is cut to its first six
    // letters and the call returns 6.
    char cut[7];
    EXPECT_EQ(api.getWindowTextA(found, cut, sizeof cut), 6);
    EXPECT_EQ(std::string(cut), "Tavrel");
}

}  // namespace
}  // namespace tavrel::contract
