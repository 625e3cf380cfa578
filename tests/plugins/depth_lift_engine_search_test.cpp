// The stereo engine is loaded only from the plug-in's own folder, by full path: a library of
// its name in the working folder or on the library search path is never loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

}  // namespace

TEST(DepthLiftEngineSearch, OnlyThePluginsOwnFolder) {
    const fs::path bin = fs::path(TAVREL_BINARY_DIR) / "bin";
    const fs::path root =
        fs::path(::testing::TempDir()) / ("depth-lift-search-" + std::to_string(::getpid()));
    const fs::path own = root / "plugin", planted = root / "planted";
    fs::remove_all(root);
    fs::create_directories(own);
    fs::create_directories(planted);
    fs::copy_file(bin / "libdepth_lift_plugin.so", own / "libdepth_lift_plugin.so");
    fs::copy_file(bin / "libQuellwyn.so", planted / "libQuellwyn.so");
    fs::copy_file(bin / "libQuellwyn.so", planted / "Quellwyn.so");
    // One literal, not a string and a literal added: GCC 12 warns falsely of the addition's copy
    // (-Warray-bounds) when the test is built with the precompiled headers.
    const std::string probe = TAVREL_TEST_HELPER_DIR "/depth_lift_probe";
    auto probeIn = [&](const fs::path& pluginFolder) {
        return run("cd '" + planted.string() + "' && LD_LIBRARY_PATH='" + planted.string() + "' '" +
                   probe + "' '" + (pluginFolder / "libdepth_lift_plugin.so").string() + "' 2>&1");
    };

    std::string out = probeIn(own);
    EXPECT_EQ(out.find("LOADED"), std::string::npos) << out;
    EXPECT_NE(
        out.find("depth_lift: stereo engine not loaded: " + (own / "libQuellwyn.so").string()),
        std::string::npos)
        << out;

    // With the engine beside the plug-in, that one is loaded.
    fs::copy_file(bin / "libQuellwyn.so", own / "libQuellwyn.so");
    out = probeIn(own);
    EXPECT_NE(out.find("LOADED " + (own / "libQuellwyn.so").string()), std::string::npos) << out;
    EXPECT_EQ(out.find("LOADED " + planted.string()), std::string::npos) << out;
    fs::remove_all(root);
}
