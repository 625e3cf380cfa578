/*
 * Exercises the Windows helpers against fakes reached through DeviceFakes. It covers monitor info
 * read from EDID blocks built here, OutputBuffer growth, and ICO files assembled from fake GDI
 * bitmaps. It also covers shell launches, version reads, installer runs, application exit and
 * hiding windows by title. Each test makes its own DeviceFakes and checks what the fakes recorded
 * (calls, counts of live and closed handles) besides the returned values. LaunchTest swaps the
 * delay the coroutines await for one that only records durations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "device_fakes_fixture.h"
#include "support/qt_test_util.h"
#include "utils/struct/output_buffer.h"
#include "utils/win32_ext/ico_writer.h"
#include "utils/windows_api.h"
#include "windows_api_test_peer.h"

namespace tavrel::test {
namespace {

// ---- EDID ----

// A 128-byte base block with a valid checksum; descriptors are 18 bytes from 54.
QByteArray edidBlock(std::uint8_t m8, std::uint8_t m9, std::array<std::uint8_t, 4> serial,
                     std::vector<std::pair<int, std::vector<std::uint8_t>>> descriptors) {
    // Bytes 0 to 7 hold the fixed EDID header, 8 and 9 the manufacturer code, 12 to 15 the serial
    // number, and four descriptor slots start at 54. Every other byte stays zero.
    std::vector<std::uint8_t> e(128, 0);
    const std::uint8_t header[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::copy(header, header + 8, e.begin());
    e[8] = m8;
    e[9] = m9;
    std::copy(serial.begin(), serial.end(), e.begin() + 12);
    for (const auto& [slot, bytes] : descriptors)
        std::copy(bytes.begin(), bytes.end(), e.begin() + 54 + slot * 18);
    // The last byte makes all 128 bytes sum to a multiple of 256. A sum of 300 over the first 127
    // gives 300 % 256 = 44 and a checksum of 212. The outer % 256 keeps an already divisible sum
    // at 0.
    const unsigned sum = std::accumulate(e.begin(), e.end() - 1, 0u);
    e[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return QByteArray(reinterpret_cast<const char*>(e.data()), 128);
}

std::vector<std::uint8_t> descriptor(std::uint8_t tag, const std::string& text) {
    // Five header bytes, then the text cut or padded with spaces to the 18-byte descriptor.
    std::vector<std::uint8_t> d(18, 0x20);
    // Bytes 0 to 2 and byte 4 are zero, with the tag in byte 3. The cases use tag 0xFC for the
    // model name and 0xFF for the serial text, and text longer than 13 bytes is cut.
    d[0] = d[1] = d[2] = d[4] = 0;
    d[3] = tag;
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 13), d.begin() + 5);
    return d;
}

TEST(EdidTest, FieldsOfMonitorInfo) {
    struct Case {
        const char* name;
        QByteArray edid;
        MonitorInfo expected;
    };
    // Spaces are dropped from the model but kept in a text serial. The four serial bytes read
    // little-endian, so 78 56 34 12 gives 0x12345678 = 305419896, and a serial made only of 0x00
    // and 0xFF bytes counts as none. Slot 0 is never searched for a model, and an empty model text
    // gives way to a later slot. A block too short for the fields gives three empty strings.
    const Case cases[] = {
        {"model and text serial",
         edidBlock(0x04, 0x21, {1, 2, 3, 4},
                   {{1, descriptor(0xFC, "MY MONITOR\n")}, {2, descriptor(0xFF, "SN 42\n")}}),
         {QStringLiteral("AAA"), QStringLiteral("MYMONITOR"), QStringLiteral("SN 42")}},
        {"numeric serial",
         edidBlock(0x10, 0xAC, {0x78, 0x56, 0x34, 0x12}, {{1, descriptor(0xFC, "X\n")}}),
         {QStringLiteral("DEL"), QStringLiteral("X"), QStringLiteral("305419896")}},
        {"all-0xFF serial",
         edidBlock(0x04, 0x21, {0xFF, 0xFF, 0xFF, 0xFF}, {}),
         {QStringLiteral("AAA"), QStringLiteral(""), QStringLiteral("")}},
        {"all-zero serial",
         edidBlock(0x04, 0x21, {0, 0, 0, 0}, {}),
         {QStringLiteral("AAA"), QStringLiteral(""), QStringLiteral("")}},
        {"mixed blank serial",
         edidBlock(0x04, 0x21, {0, 255, 0, 255}, {}),
         {QStringLiteral("AAA"), QStringLiteral(""), QStringLiteral("")}},
        {"model in the first slot is not found",
         edidBlock(0x04, 0x21, {0, 0, 0, 0}, {{0, descriptor(0xFC, "HIDDEN\n")}}),
         {QStringLiteral("AAA"), QStringLiteral(""), QStringLiteral("")}},
        {"empty model text skipped for a later one",
         edidBlock(0x04, 0x21, {0, 0, 0, 0},
                   {{1, descriptor(0xFC, "\n")}, {3, descriptor(0xFC, "LATER\n")}}),
         {QStringLiteral("AAA"), QStringLiteral("LATER"), QStringLiteral("")}},
        {"9 bytes",
         QByteArray(9, '\x11'),
         {QStringLiteral(""), QStringLiteral(""), QStringLiteral("")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the stream shows the parsed info through toString.
        EXPECT_EQ(WindowsAPITestPeer::_monitorInfoFromEdid(c.edid), c.expected)
            << WindowsAPITestPeer::_monitorInfoFromEdid(c.edid).toString().toStdString();
    }
}

TEST(EdidTest, MonitorsInEnumerationOrderAndEveryKeyClosed) {
    DeviceFakes fakes;
    auto edid = [](const std::string& model) {
        const QByteArray b =
            edidBlock(0x04, 0x21, {1, 0, 0, 0}, {{1, descriptor(0xFC, model + "\n")}});
        return std::vector<std::uint8_t>(b.begin(), b.end());
    };
    // Of six fake monitors, only ONE, the 9-byte block and THREE are expected back, in that order.
    // The other three entries each describe a monitor that the enumeration must leave out.
    fakes.setup.monitors = {{edid("ONE")},
                            {std::nullopt},
                            {edid("SKIP"), true},
                            {edid("TWO"), false, 1},
                            {std::vector<std::uint8_t>(9, 0x11)},
                            {edid("THREE")}};
    const QList<MonitorInfo> list = WindowsAPI::getAllMonitorsInfo();
    QStringList models;
    for (const auto& m : list) models << m.model;
    EXPECT_EQ(
        models,
        QStringList({QStringLiteral("ONE"), QStringLiteral(""),
                     QStringLiteral("THREE")}));  // the 9-byte EDID is kept, with empty fields
    // After the walk no key may remain open, five keys count as closed, and the device list is
    // destroyed once.
    EXPECT_EQ(fakes.setup.openKeys, 0);
    EXPECT_EQ(fakes.setup.closedKeys, 5);
    EXPECT_EQ(fakes.setup.destroyed, 1);
}

TEST(EdidTest, FailedEnumerationGivesEmptyList) {
    DeviceFakes fakes;
    // When the enumeration setup fails, the list is empty and, with no device list made, nothing
    // is destroyed.
    fakes.setup.setFails = true;
    EXPECT_TRUE(WindowsAPI::getAllMonitorsInfo().isEmpty());
    EXPECT_EQ(fakes.setup.destroyed, 0);
}

TEST(MonitorInfoTest, ToString) {
    EXPECT_EQ(
        MonitorInfo(QStringLiteral("AAA"), QStringLiteral("M"), QStringLiteral("1")).toString(),
        QStringLiteral("MonitorInfo{manufacturer: AAA, model: M, serialNumber: 1}"));
}

// ---- OutputBuffer ----

TEST(OutputBufferTest, Growth) {
    // A fresh buffer already reserves 8192 bytes before any write.
    OutputBuffer fresh;
    EXPECT_TRUE(fresh.getBytes().empty());
    EXPECT_EQ(fresh.capacity(), 8192u);

    OutputBuffer singles;
    // writeByte keeps only the low byte of its argument, so byte i holds i % 256 (255 at index
    // 255, 0 at index 8192). The 8193rd byte forces a single growth, to 24576.
    for (int i = 0; i < 8193; ++i) singles.writeByte(static_cast<std::uint32_t>(i));
    EXPECT_EQ(singles.capacity(), 24576u);
    EXPECT_EQ(singles.length(), 8193u);
    EXPECT_EQ(singles.getBytes()[8192], 0x00);
    EXPECT_EQ(singles.getBytes()[255], 0xFF);

    OutputBuffer bulk;
    // Multi-byte writes are little-endian: 0x0201 lands as 1, 2 and 0x06050403 as 3, 4, 5, 6, so
    // the first seven bytes read 1 to 7.
    bulk.writeUint16(0x0201);
    bulk.writeUint32(0x06050403);
    std::vector<std::uint8_t> big(10000, 7);
    // After 6 bytes, this bulk write needs 2 + 4 + 10000 = 10006 in all, more than the 8192 held.
    bulk.writeBytes(big);
    EXPECT_EQ(bulk.capacity(), 10006u) << "grows once to exactly what is needed";
    EXPECT_EQ(std::vector<std::uint8_t>(bulk.getBytes().begin(), bulk.getBytes().begin() + 7),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));

    OutputBuffer exact;
    exact.writeBytes(big);
    // A bulk write into a fresh buffer likewise ends at exactly its own size, 10000.
    EXPECT_EQ(exact.capacity(), 10000u);
}

// ---- ICO ----

std::uint32_t le32(const QByteArray& b, int off) {
    // Each byte is cast to uint8 first so a char above 0x7F does not sign-extend. The top byte is
    // widened to uint32 before the 24-bit shift, because a promoted int shifted that far would
    // overflow for bytes of 0x80 and up.
    return static_cast<std::uint8_t>(b[off]) | static_cast<std::uint8_t>(b[off + 1]) << 8 |
           static_cast<std::uint8_t>(b[off + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off + 3])) << 24;
}

// A colour bitmap whose rows are filled with their row number and a mask whose rows carry
// their row number in the first byte, as GetBitmapBits gives them (top-down).
FakeBitmap colorBitmap(int side) {
    // The first brace follows the BITMAP field order: type, width, height, bytes per row (four per
    // 32-bit pixel), planes, bits per pixel and a null bits pointer.
    FakeBitmap b{{0, side, side, side * 4, 1, 32, nullptr}, {}};
    for (int y = 0; y < side; ++y)
        b.bits.insert(b.bits.end(), side * 4, static_cast<std::uint8_t>(y));
    return b;
}
FakeBitmap maskBitmap(int side) {
    // Each mask row has one bit per pixel, rounded up to whole 16-bit words: side 48 gives 6
    // bytes, side 16 gives 2. The 0xEE filler differs from the zero padding the file must add.
    const int row = ((side + 15) / 16) * 2;
    FakeBitmap b{{0, side, side, row, 1, 1, nullptr}, {}};
    for (int y = 0; y < side; ++y) {
        b.bits.push_back(static_cast<std::uint8_t>(y + 1));
        b.bits.insert(b.bits.end(), row - 1, 0xEE);
    }
    return b;
}

TEST(IcoTest, SizesAndLayout) {
    struct Case {
        int side;
        std::uint32_t total, colorBytes, maskBytes;
        int entrySide;
    };
    // Sizes follow the ICO layout: a 6-byte header, one 16-byte directory entry and a 40-byte
    // BITMAPINFOHEADER, so pixels start at 62. Colour takes side × side × 4 bytes, and each mask
    // row is padded to 4 bytes (256 → 32, 48 → 8, 16 → 4). A 256-pixel side is stored as 0 in the
    // one-byte directory fields.
    const Case cases[] = {{256, 270398, 262144, 8192, 0},
                          {48, 62 + 9216 + 384, 9216, 384, 48},
                          {16, 62 + 1024 + 64, 1024, 64, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        DeviceFakes fakes;
        fakes.gdi.color = colorBitmap(c.side);
        fakes.gdi.mask = maskBitmap(c.side);
        const auto [bytes, fallback] =
            WindowsAPI::analyseExeIconWithIconType(QStringLiteral("C:\\Games\\game.exe"));
        EXPECT_FALSE(fallback);
        ASSERT_EQ(static_cast<std::uint32_t>(bytes.size()), c.total);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[6]), c.entrySide);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[7]), c.entrySide);
        // Offset 14 is the entry's image size and 18 its offset. Offset 22 is the header size and
        // 30 its height, twice the side because colour and mask share it. Offset 42 is the image
        // size covering both.
        EXPECT_EQ(le32(bytes, 14), c.total - 22);
        EXPECT_EQ(le32(bytes, 18), 22u);
        EXPECT_EQ(le32(bytes, 22), 40u);
        EXPECT_EQ(static_cast<std::int32_t>(le32(bytes, 30)), 2 * c.side)
            << "positive: bottom-up rows";
        EXPECT_EQ(le32(bytes, 42), c.colorBytes + c.maskBytes);
        // Bottom-up: the file's first colour row is the icon's last.
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[62]), c.side - 1);
        // The last colour byte comes from icon row 0.
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[62 + c.colorBytes - 1]), 0);
        // Mask rows sit at the 4-byte stride the header implies, padding zero.
        const int maskStart = 62 + static_cast<int>(c.colorBytes);
        const int stride = static_cast<int>(c.maskBytes) / c.side;
        // File row r holds icon row side − 1 − r, whose first mask byte was (side − 1 − r) + 1 =
        // side − r.
        for (int fileRow = 0; fileRow < c.side; ++fileRow) {
            ASSERT_EQ(static_cast<std::uint8_t>(bytes[maskStart + fileRow * stride]),
                      static_cast<std::uint8_t>(c.side - fileRow))
                << fileRow;
        }
        if (c.side == 48) {
            // At side 48 a source row has 6 bytes and a file row 8, so byte 7 must be padding, not
            // copied filler.
            EXPECT_EQ(static_cast<std::uint8_t>(bytes[maskStart + 7]), 0) << "row padding";
        }
        // The icon is extracted once at 256 by 256, whatever the bitmap sides, and every bitmap
        // and icon handle is released afterwards.
        EXPECT_EQ(fakes.gdi.extractSizes, (std::vector<std::pair<int, int>>{{256, 256}}));
        EXPECT_EQ(fakes.gdi.liveBitmaps, 0);
        EXPECT_EQ(fakes.gdi.liveIcons, 0);
    }
}

TEST(IcoTest, IconSourcesAndFailures) {
    struct Case {
        const char* name;
        std::uint32_t count;
        bool fillCell, associated, color;
        bool emptyBytes, fallback;
        int destroyed;
    };
    // With no extracted icon, the associated icon stands in: it gives bytes, sets the fallback
    // flag and is destroyed. With neither icon there are no bytes but the flag is still set. A
    // count of 0xFFFFFFFF with an empty cell gives neither bytes nor fallback. An icon without a
    // colour bitmap gives no bytes, yet its handle is still destroyed.
    const Case cases[] = {
        {"associated icon stands in", 0, false, true, true, false, true, 1},
        {"nothing at all", 0, false, false, true, true, true, 0},
        {"failure count with empty cell", 0xFFFFFFFFu, false, true, true, true, false, 0},
        {"monochrome icon", 1, true, true, false, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceFakes fakes;
        fakes.gdi.extractCount = c.count;
        fakes.gdi.fillCell = c.fillCell;
        fakes.gdi.associatedIcon = c.associated;
        if (c.color) fakes.gdi.color = colorBitmap(32);
        fakes.gdi.mask = maskBitmap(32);
        const auto [bytes, fallback] =
            WindowsAPI::analyseExeIconWithIconType(QStringLiteral("C:\\x.dat"));
        EXPECT_EQ(bytes.isEmpty(), c.emptyBytes);
        EXPECT_EQ(fallback, c.fallback);
        EXPECT_EQ(fakes.gdi.destroyedIcons, c.destroyed);
        EXPECT_EQ(fakes.gdi.liveIcons, 0);
        EXPECT_EQ(fakes.gdi.liveBitmaps, 0) << "every bitmap of the icon info is deleted";
    }
}

// ---- launching, windows, versions, installers ----

class LaunchTest : public ::testing::Test {
protected:
    DeviceFakes fakes;
    void SetUp() override {
        // Every delay is recorded and completes at once, so the launch and install coroutines run
        // without waiting and their waits can be checked.
        WindowsAPI::setDelayForTest([this](std::chrono::microseconds d) -> QCoro::Task<> {
            delays.push_back(d);
            co_return;
        });
    }
    // An empty function is handed back so the recording lambda, which captures this fixture, is
    // not kept once the fixture is gone.
    void TearDown() override { WindowsAPI::setDelayForTest({}); }
    std::vector<std::chrono::microseconds> delays;
};

TEST_F(LaunchTest, AbsentAndEmptyParameters) {
    EXPECT_TRUE(runTask(WindowsAPI::launchApp(QStringLiteral("steam://rungameid/570"))));
    EXPECT_TRUE(runTask(WindowsAPI::launchApp(QStringLiteral("C:\\g\\a.exe"), QStringLiteral(""),
                                              QStringLiteral("C:\\g"))));
    // With a shell result of 0, launchApp reports failure, but the call is still recorded.
    fakes.shell.result = 0;
    EXPECT_FALSE(runTask(WindowsAPI::launchApp(QStringLiteral("nohandler://x"))));
    ASSERT_EQ(fakes.shell.calls.size(), 3u);
    const ShellCall& a = fakes.shell.calls[0];
    // The URL call, given no parameters or folder, passes null for both rather than empty strings,
    // and nShow 5 is SW_SHOW. The second call shows that an empty parameter string arrives as
    // empty, not null.
    EXPECT_EQ(a.cbSize, 112u);
    EXPECT_EQ(a.fMask, 0x500u);
    EXPECT_EQ(a.verb, u"open");
    EXPECT_EQ(a.nShow, 5);
    EXPECT_EQ(a.params, std::nullopt);
    EXPECT_EQ(a.dir, std::nullopt);
    EXPECT_EQ(fakes.shell.calls[1].params, std::u16string());
    EXPECT_EQ(fakes.shell.calls[1].dir, u"C:\\g");
}

TEST_F(LaunchTest, WorkingFolderOfInstaller) {
    // Only a name ending in .exe, in any case, is cut to its folder, and a forward slash counts as
    // a separator. Any other extension returns the path unchanged, and a bare name gives an empty
    // folder.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("C:\\Users\\user\\Documents\\TavrelLite\\ota/setup.exe"),
         QStringLiteral("C:\\Users\\user\\Documents\\TavrelLite\\ota")},
        {QStringLiteral("C:\\x\\setup.EXE"), QStringLiteral("C:\\x")},
        {QStringLiteral("C:\\x\\setup.msi"), QStringLiteral("C:\\x\\setup.msi")},
        {QStringLiteral("setup.exe"), QStringLiteral("")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WindowsAPITestPeer::_getPath(in), out) << in.toStdString();
}

TEST_F(LaunchTest, Versions) {
    // The first word holds major and minor in its high and low halves, and the second holds build
    // and revision, so 0x00010002 and 0x00030004 read 1.2.3.4.
    fakes.versions.files[u"C:\\Program Files (x86)\\Torvin\\torvin.exe"] =
        std::pair{0x00010002u, 0x00030004u};
    fakes.versions.files[u"C:\\Program Files (x86)\\Mod\\mod.exe"] = std::nullopt;
    EXPECT_EQ(WindowsAPI::getModuleVersion(ModuleType::launcher), QStringLiteral("1.2.3.4"));
    // A file without version data and a program absent from the fake table both give an empty
    // string.
    EXPECT_EQ(WindowsAPI::getModuleVersion(ModuleType::modLauncher), QStringLiteral(""));
    EXPECT_EQ(WindowsAPI::getModuleVersion(ModuleType::sv3dApp), QStringLiteral(""))
        << "missing program";
    const int before = fakes.versions.sizeCalls;
    EXPECT_EQ(WindowsAPI::getModuleVersion(ModuleType::gpuDriver), QStringLiteral("10"));
    EXPECT_EQ(fakes.versions.sizeCalls, before) << "no file access for a type without a program";

    struct Case {
        std::optional<std::pair<std::uint32_t, std::uint32_t>> version;
        std::int64_t code;
        QString text;
    };
    const Case cases[] = {
        {std::pair{0x00010002u, 0x00030004u}, 1023004, QStringLiteral("1.2.3.4")},
        {std::pair{0x00010001u, 0x000A0000u}, 1020000, QStringLiteral("1.1.10.0")},
        {std::pair{0x00010002u, 0x00000000u}, 1020000, QStringLiteral("1.2.0.0")},
        {std::nullopt, 1, QStringLiteral("1.0")}};
    for (const Case& c : cases) {
        fakes.versions.files[fakes.versions.self] = c.version;
        const auto v = WindowsAPI::getCurrentExecutableVersion();
        EXPECT_EQ(v.first, c.code);
        EXPECT_EQ(v.second, c.text);
    }
}

TEST_F(LaunchTest, InstallerRoutinesPerModuleType) {
    struct Case {
        ModuleType type;
        bool launchOk;
        std::optional<std::u16string> params;  // nullopt with noLaunch: nothing started
        bool noLaunch;
        bool result;
        int exits;
    };
    // The mod launcher runs the installer with /S, and the Tavrel types run it with no parameters;
    // these exit the app only when the launch succeeds. The 3D programs pass empty parameters and
    // never exit, and sv3dApp reports success even when its launch fails. component3d starts
    // nothing and still succeeds.
    const Case cases[] = {
        {ModuleType::modLauncher, true, u"/S", false, true, 1},
        {ModuleType::modLauncher, false, u"/S", false, false, 0},
        {ModuleType::tavrel, true, std::nullopt, false, true, 1},
        {ModuleType::tavrelLite, false, std::nullopt, false, false, 0},
        {ModuleType::ombrelDepth3d, true, u"", false, true, 0},
        {ModuleType::sv3dApp, false, u"", false, true, 0},
        {ModuleType::component3d, true, std::nullopt, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(moduleTypeName(c.type).toStdString() + (c.launchOk ? " ok" : " failing"));
        // Each case reads its shell calls and exit records from its own DeviceFakes, so both start
        // from zero.
        DeviceFakes local;
        delays.clear();
        local.shell.result = c.launchOk ? 1 : 0;
        OTAInfo info{.moduleType = c.type,
                     .version = QStringLiteral("1.2.3.4"),
                     .url = QStringLiteral("C:\\Users\\u\\Documents\\3D Vantoria\\ota\\Setup.EXE"),
                     .md5 = QStringLiteral(""),
                     .size = 0,
                     .isForce = false,
                     .fileName = QStringLiteral("Setup.EXE")};
        EXPECT_EQ(runTask(WindowsAPI::installModule(info)), c.result);
        ASSERT_FALSE(delays.empty());
        // Every type first waits one second, including the one that launches nothing.
        EXPECT_EQ(delays.front(), std::chrono::seconds(1));
        EXPECT_EQ(local.exit.exits.size(), static_cast<std::size_t>(c.exits));
        if (c.noLaunch) {
            EXPECT_TRUE(local.shell.calls.empty());
            continue;
        }
        ASSERT_EQ(local.shell.calls.size(), 1u);
        EXPECT_EQ(local.shell.calls[0].params, c.params);
        // The working folder is the installer's folder taken from the url, found the same way
        // _getPath does it above.
        EXPECT_EQ(local.shell.calls[0].dir, u"C:\\Users\\u\\Documents\\3D Vantoria\\ota");
    }
}

TEST_F(LaunchTest, ExitFallsBackToExitProcess) {
    // When the normal exit throws, exitApplication still ends the process through the hard exit,
    // and both calls use code 0.
    fakes.exit.exitThrows = true;
    runTask(WindowsAPI::exitApplication());
    EXPECT_EQ(fakes.exit.exits, std::vector<int>{0});
    EXPECT_EQ(fakes.exit.hardExits, std::vector<unsigned>{0});
}

TEST_F(LaunchTest, HideAndRestoreByTitle) {
    auto& w = fakes.windows;
    // Hiding succeeds only for a visible window with that title: the second call finds it already
    // hidden, and an unknown title finds nothing.
    EXPECT_TRUE(WindowsAPI::hideWindowByTitle(QStringLiteral("3D Vantoria")));
    EXPECT_FALSE(WindowsAPI::hideWindowByTitle(QStringLiteral("3D Vantoria"))) << "already hidden";
    EXPECT_FALSE(WindowsAPI::hideWindowByTitle(QStringLiteral("Other")));
    w.calls.clear();
    WindowsAPI::restoreWindowByTitle(QStringLiteral("3D Vantoria"));
    // Restoring a hidden window first finds it, then shows it with 9 (restore) and with 5 (show),
    // then brings it to the foreground, activates it and focuses it, in that order.
    EXPECT_EQ(w.calls, (std::vector<std::string>{"find", "show 9", "show 5", "foreground", "active",
                                                 "focus"}));
    w.calls.clear();
    WindowsAPI::restoreWindowByTitle(QStringLiteral("3D Vantoria"));
    EXPECT_EQ(w.calls,
              (std::vector<std::string>{"find", "show 5", "foreground", "active", "focus"}))
        << "a visible window skips the restore";
}

}  // namespace
}  // namespace tavrel::test
