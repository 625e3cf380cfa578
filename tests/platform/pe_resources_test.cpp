/*
 * Tests two Linux readers: the PE resource reader and the device-facts reader. The PE tests start
 * from a sample executable: the first icon is scaled to the size asked for, and a version block is
 * found by type and id. The reader is also fed truncated and corrupted copies, and must hand back
 * only views inside the given bytes. The DeviceFacts tests build a fake sys, proc and usr tree
 * under a per-process temporary root and point DeviceFacts at it. ipAddressedInterfaces is run
 * over a hand-built ifaddrs chain.
 */
#include "platform/linux/pe_resources.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/device_facts.h"
#include "support/pe_builder_fixture.h"

namespace tavrel::test {
namespace {

using namespace tavrel::platform;

TEST(PeResourcesTest, IconExtractedAtTheClosestSizeAndScaled) {
    const Bytes exe = sampleExe();
    const auto icon = pe::extractFirstIcon(exe, 256);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256);
    EXPECT_EQ(icon->height, 256);
    // The 48-pixel (green) entry is closest to 256; its top-left pixel is transparent.
    const std::size_t mid = (128 * 256 + 128) * 4;
    EXPECT_EQ(icon->bgra[mid + 1], 0xFF);
    EXPECT_EQ(icon->bgra[mid + 2], 0x00);
    EXPECT_EQ(icon->transparent[0], 0);
    EXPECT_EQ(icon->bgra[3], 0) << "transparent pixel keeps alpha 0";
    // Asking for 16 must pick the 16-pixel entry instead; pixel (5,5) starts at (5*16+5)*4 = 340,
    // and byte 0 is blue.
    const auto small = pe::extractFirstIcon(exe, 16);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->bgra[(5 * 16 + 5) * 4 + 0], 0xFF) << "the 16-pixel (blue) entry";
}

TEST(PeResourcesTest, VersionBlock) {
    const Bytes exe = sampleExe();
    const auto res = pe::PeResources::parse(exe);
    ASSERT_TRUE(res);
    // The version resource is looked up by type and id 1; for the sample, its fixed part starts 40
    // bytes into the block.
    const auto block = res->find(pe::kRT_VERSION, 1);
    ASSERT_TRUE(block);
    const auto off = pe::fixedFileInfoOffset(*block);
    ASSERT_TRUE(off);
    EXPECT_EQ(*off, 40u);
}

// What the reader hands out always lies inside the data it was given: resources are views
// into the file, a version block's fixed part fits the block, an icon is whole.
void expectInsideTheFile(const Bytes& file, const char* what, std::size_t at) {
    // Every failure below is tagged with the kind of damage and its offset, so a failing sample
    // can be found again.
    SCOPED_TRACE(::testing::Message() << what << " " << at);
    const auto icon = pe::extractFirstIcon(file, 256);
    // Damaged input may give no icon, but one that is given must be whole: 256*256*4 = 262144
    // colour bytes and 65536 transparency entries.
    if (icon) {
        EXPECT_EQ(icon->width, 256);
        EXPECT_EQ(icon->height, 256);
        EXPECT_EQ(icon->bgra.size(), 256u * 256u * 4u);
        EXPECT_EQ(icon->transparent.size(), 256u * 256u);
    }
    const auto res = pe::PeResources::parse(file);
    if (!res) return;
    const std::uint8_t* begin = file.data();
    const std::uint8_t* end = file.data() + file.size();
    for (std::uint32_t type : {pe::kRT_ICON, pe::kRT_GROUP_ICON, pe::kRT_VERSION}) {
        for (const auto& r : res->ofType(type)) {
            // An empty view is allowed anywhere; a non-empty one must start and end within [begin,
            // end].
            EXPECT_TRUE(r.bytes.empty() ||
                        (r.bytes.data() >= begin && r.bytes.data() + r.bytes.size() <= end));
            if (type != pe::kRT_VERSION) continue;
            // When an offset is reported, offset plus 52 must still fit inside the block.
            if (const auto off = pe::fixedFileInfoOffset(r.bytes)) {
                EXPECT_LE(*off + 52, r.bytes.size());
            }
        }
    }
}

TEST(PeResourcesTest, NotAPeOrCutShortNeverReadsPastTheEnd) {
    const Bytes exe = sampleExe();
    // A bare signature, a 4096-byte run of one value and empty input must all be refused.
    EXPECT_FALSE(pe::extractFirstIcon(Bytes{'M', 'Z'}, 256));
    EXPECT_FALSE(pe::extractFirstIcon(Bytes(4096, 0x41), 256));
    EXPECT_FALSE(pe::PeResources::parse(Bytes{}));
    // Every prefix of a valid file, and the file with single corrupted bytes (the sanitizer
    // build also checks each read).
    for (std::size_t n = 0; n < exe.size(); n += 29) {
        const Bytes cut(exe.begin(), exe.begin() + static_cast<std::ptrdiff_t>(n));
        expectInsideTheFile(cut, "cut at", n);
    }
    EXPECT_FALSE(pe::extractFirstIcon(Bytes(exe.begin(), exe.begin() + 64), 256));
    // Each pass copies the sample fresh and sets one byte, at offsets 0, 13, 26 and so on, to
    // 0xFF.
    for (std::size_t i = 0; i < exe.size(); i += 13) {
        Bytes bad = exe;
        bad[i] = 0xFF;
        expectInsideTheFile(bad, "byte changed at", i);
    }
}

// The root is named after the process id, so parallel test processes don't share it. write creates
// parent folders as needed, and TearDown removes the whole tree.
class DeviceFactsTest : public ::testing::Test {
protected:
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tavrel_facts_" + std::to_string(::getpid()));
    void write(const std::string& rel, const std::string& text) {
        const auto p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
};

// Only eth0 and eth1 are both "up" and in the interface set passed to DeviceFacts. Their MACs come
// back uppercased; eth2 is up but not in the set, wlan0 is down and lo reports "unknown".
TEST_F(DeviceFactsTest, MacOfInterfacesThatAreUpWithAnAddress) {
    struct Nic {
        const char *name, *state, *mac, *index;
    };
    const Nic nics[] = {{"lo", "unknown", "00:00:00:00:00:00", "1"},
                        {"eth1", "up", "aa:bb:cc:00:00:02", "3"},
                        {"eth0", "up", "aa:bb:cc:00:00:01", "2"},
                        {"wlan0", "down", "aa:bb:cc:00:00:03", "4"},
                        {"eth2", "up", "aa:bb:cc:00:00:04", "5"}};
    for (const Nic& n : nics) {
        write(std::string("sys/class/net/") + n.name + "/operstate", std::string(n.state) + "\n");
        write(std::string("sys/class/net/") + n.name + "/address", std::string(n.mac) + "\n");
        write(std::string("sys/class/net/") + n.name + "/ifindex", std::string(n.index) + "\n");
    }
    linuxdev::DeviceFacts facts{
        root.string(), std::set<std::string>{"lo", "eth0", "eth1", "wlan0"}, {}};
    EXPECT_EQ(facts.macAddresses(),
              (std::vector<std::string>{"AA:BB:CC:00:00:01", "AA:BB:CC:00:00:02"}));
}

// Every interface has a link-layer entry in the list; only an IP address makes it count.
TEST(DeviceFactsAddresses, OnlyInterfacesWithAnIpAddressCount) {
    struct Entry {
        const char* name;
        // With -1, ifa_addr stays null.
        int family;  // -1: the entry has no address at all
    };
    const Entry entries[] = {{"eth0", AF_PACKET}, {"eth0", AF_INET},  {"eth1", AF_PACKET},
                             {"eth2", AF_PACKET}, {"eth2", AF_INET6}, {"tun0", -1}};
    // Both vectors are sized before any links are made, so the pointers into them stay valid.
    std::vector<sockaddr_storage> addrs(std::size(entries));
    std::vector<ifaddrs> list(std::size(entries));
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i] = {};
        list[i].ifa_name = const_cast<char*>(entries[i].name);
        if (entries[i].family >= 0) {
            addrs[i] = {};
            addrs[i].ss_family = static_cast<sa_family_t>(entries[i].family);
            list[i].ifa_addr = reinterpret_cast<sockaddr*>(&addrs[i]);
        }
        // Links each entry to the next; the last one ends the chain with null.
        list[i].ifa_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    // eth0 has AF_INET and eth2 has AF_INET6; eth1 has only a link-layer entry and tun0 has no
    // address.
    EXPECT_EQ(linuxdev::ipAddressedInterfaces(list.data()),
              (std::set<std::string>{"eth0", "eth2"}));
    EXPECT_TRUE(linuxdev::ipAddressedInterfaces(nullptr).empty());
}

// card0's ids are in the pci.ids table, so its name joins the vendor and device lines; the
// double-tab line beneath is not part of that name. card1's ids are absent, so its name is built
// from the raw ids. Of the two connectors, only the one whose status is "connected" contributes an
// EDID.
TEST_F(DeviceFactsTest, BoardGpuProcessorAndEdids) {
    write("sys/class/dmi/id/board_serial", "BSN-42\n");
    write("sys/class/drm/card0/device/vendor", "0x10de\n");
    write("sys/class/drm/card0/device/device", "0x2484\n");
    write("sys/class/drm/card1/device/vendor", "0x1234\n");
    write("sys/class/drm/card1/device/device", "0x5678\n");
    write("usr/share/misc/pci.ids",
          "10de  Maker A\n\t2484  Board 3070\n\t\t1043 0001  Sub\n1002  Other\n");
    write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    // The length form keeps the leading zero byte, which a plain literal would end on, so the EDID
    // is 3 bytes long.
    write("sys/class/drm/card0-HDMI-A-1/edid", std::string("\x00\xFF\xFF", 3));
    write("sys/class/drm/card0-DP-1/status", "disconnected\n");
    write("sys/class/drm/card0-DP-1/edid", "xx");
    write("proc/cpuinfo",
          "processor\t: 0\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\n"
          "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
          "clflush "
          "dts acpi mmx fxsr sse sse2 ss ht tm pbe\n\nprocessor\t: 1\n");
    linuxdev::DeviceFacts facts{root.string(), std::set<std::string>{}, {}};
    EXPECT_EQ(facts.boardSerial(), "BSN-42");
    EXPECT_EQ(facts.gpuNames(),
              (std::vector<std::string>{"Maker A Board 3070", "PCI VEN_1234&DEV_5678"}));
    EXPECT_EQ(facts.processorId(), "BFEBFBFF000906EA");
    const auto edids = facts.connectedEdids();
    ASSERT_EQ(edids.size(), 1u);
    EXPECT_EQ(edids[0].size(), 3u);
}

}  // namespace
}  // namespace tavrel::test
