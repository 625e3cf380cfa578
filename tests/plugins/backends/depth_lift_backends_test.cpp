// The conversion plug-in's backends against one set of rows: on Linux the POSIX calls, the
// loader and the CPU Direct3D device; in the mingw-w64 build the Windows calls, DXGI and
// Direct3D 11 themselves, run under Wine. Qt-free, so both builds compile it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "plugins/depth_lift/seam/files.h"
#include "plugins/depth_lift/seam/gpu.h"
#include "plugins/depth_lift/seam/module.h"
#include "plugins/depth_lift/seam/thread_priority.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace seam = tavrel::depth_lift::seam;
namespace fs = std::filesystem;

namespace {

// Wine's ntdll exports wine_get_version and Windows' does not. On a non-Windows build this is
// always false.
bool underWine() {
#if defined(_WIN32)
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The seam takes UTF-8 std::string paths. Converting through u8string keeps the bytes as UTF-8
// whatever the narrow code page, and pathOf does the reverse.
std::string utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}
fs::path pathOf(const std::string& utf8Text) {
    return fs::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}
// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string contentOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder with a name beyond ASCII, so the UTF-8 to UTF-16 step is on every path.
class Scratch {
public:
    // The steady_clock count gives each Scratch its own folder, and the é bytes make the name
    // non-ASCII.
    Scratch() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root = fs::temp_directory_path() /
               pathOf("depth_lift-\xc3\xa9t\xc3\xa9-" + std::to_string(stamp));
        fs::create_directories(root);
    }
    // The error_code overload keeps the destructor from throwing when removal fails.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// isFolder and folderExists must agree on every row: a file, a missing path and a path below a
// missing folder are all not folders.
TEST(DepthLiftBackends, FilesTellFoldersAndPutAWrittenFileInPlace) {
    Scratch s;
    seam::FileApi& files = seam::fileApi();
    const fs::path target = s.root / "out.jpg";
    { std::ofstream(target, std::ios::binary) << "old"; }
    fs::create_directories(s.root / pathOf("\xe5\xad\x90"));
    struct FolderRow {
        fs::path path;
        bool folder;
    } rows[] = {
        {s.root, true},
        {s.root / pathOf("\xe5\xad\x90"), true},
        {target, false},
        {s.root / "missing", false},
        {s.root / "missing" / "below", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(utf8(r.path));
        EXPECT_EQ(files.isFolder(utf8(r.path)), r.folder);
        EXPECT_EQ(files.folderExists(utf8(r.path)), r.folder);
    }

    std::string first, second;
    // Two temporaries in one folder must get different names, each made empty beside the target.
    const seam::FileHandle a = files.createTemporaryIn(utf8(s.root), first);
    const seam::FileHandle b = files.createTemporaryIn(utf8(s.root), second);
    ASSERT_NE(a, seam::kNoFile);
    ASSERT_NE(b, seam::kNoFile);
    EXPECT_NE(first, second) << "every temporary file has a name of its own";
    EXPECT_EQ(pathOf(first).parent_path(), s.root) << "made in the target's folder";
    EXPECT_TRUE(fs::is_regular_file(pathOf(first)));
    EXPECT_EQ(fs::file_size(pathOf(first)), 0u) << "new and empty";
    const std::string picture(300000, '\xd8');
    // The data is written, flushed and closed before replace, which then renames the temporary
    // over the existing "old" target, so the temporary's name is gone afterwards.
    EXPECT_TRUE(files.write(a, picture.data(), picture.size()));
    EXPECT_TRUE(files.flush(a));
    EXPECT_TRUE(files.close(a));
    EXPECT_TRUE(files.close(b));
    EXPECT_TRUE(files.replace(first, utf8(target)));
    EXPECT_TRUE(contentOf(target) == picture) << "the target holds the new bytes";
    EXPECT_FALSE(fs::exists(pathOf(first)));

    // What cannot be put in place stays where it is.
    EXPECT_FALSE(files.replace(second, utf8(s.root / "missing" / "out.jpg")));
    // Both failed replacements leave the temporary in place. remove then succeeds once and fails
    // on the second call.
    EXPECT_FALSE(files.replace(second, utf8(s.root / pathOf("\xe5\xad\x90"))))
        << "a folder is not replaced by a file";
    EXPECT_TRUE(fs::exists(pathOf(second)));
    EXPECT_TRUE(files.remove(second));
    EXPECT_FALSE(fs::exists(pathOf(second)));
    EXPECT_FALSE(files.remove(second));
    std::string none;
    // A temporary cannot be made in a folder that does not exist.
    EXPECT_EQ(files.createTemporaryIn(utf8(s.root / "missing"), none), seam::kNoFile);
}

#if !defined(_WIN32)
// The picture is the user's file: once renamed into place it has the mode any new file of
// theirs gets, not the private mode of a temporary file.
TEST(DepthLiftBackends, APicturePutInPlaceFollowsTheUmask) {
    Scratch s;
    seam::FileApi& files = seam::fileApi();
    // The umask is process-wide, so it is changed only around createTemporaryIn and restored at
    // once. The target's mode must be 0666 without the masked bits: 077 gives 0600 and 002 gives
    // 0664.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        SCOPED_TRACE(mask);
        const mode_t before = ::umask(mask);
        std::string temporary;
        const seam::FileHandle f = files.createTemporaryIn(utf8(s.root), temporary);
        ::umask(before);
        ASSERT_NE(f, seam::kNoFile);
        EXPECT_TRUE(files.write(f, "jpeg", 4));
        EXPECT_TRUE(files.close(f));
        const fs::path target = s.root / "picture.jpg";
        // Every round replaces the same target, so each round checks a mode that the rename itself
        // gave.
        ASSERT_TRUE(files.replace(temporary, utf8(target)));
        struct stat st {};
        ASSERT_EQ(::stat(utf8(target).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}
#endif

// ownFolder must name an existing folder with no trailing separator, since callers append the
// separator and a file name.
TEST(DepthLiftBackends, ModulesLoadOnlyByFullPath) {
    seam::ModuleApi& modules = seam::moduleApi();
    const std::string own = modules.ownFolder();
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(fs::is_directory(pathOf(own))) << own;
    EXPECT_NE(own.back(), modules.separator()) << "no trailing separator";
#if defined(_WIN32)
    EXPECT_EQ(modules.separator(), '\\');
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string library = utf8(fs::path(system) / "kernel32.dll");
    const char* symbol = "GetTickCount";
    const std::string bare = "kernel32.dll";
#else
    EXPECT_EQ(modules.separator(), '/');
    std::string library;
    // The candidates are checked in order and the last one that exists wins. All are absolute
    // paths.
    for (const char* candidate : {"/lib/x86_64-linux-gnu/libm.so.6",
                                  "/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib64/libm.so.6"})
        if (fs::exists(candidate)) library = candidate;
    ASSERT_FALSE(library.empty());
    const char* symbol = "cos";
    const std::string bare = "libm.so.6";
#endif
    void* m = modules.load(library);
    ASSERT_NE(m, nullptr) << library;
    EXPECT_NE(modules.symbol(m, symbol), nullptr);
    EXPECT_EQ(modules.symbol(m, "NoSuchExportAnywhere"), nullptr);
    EXPECT_EQ(modules.symbol(nullptr, symbol), nullptr);
    // A name without a folder is refused, as is a full path to a file that does not exist.
    EXPECT_EQ(modules.load(bare), nullptr) << "a bare name would go through a search path";
    EXPECT_EQ(modules.load(utf8(pathOf(own) / "no_such_library.bin")), nullptr);
}

TEST(DepthLiftBackends, TheWorkerRaisesItsOwnPriority) {
    std::atomic<int> answered{-1};
    // The call runs on a thread of its own so the test thread's priority is left alone. The -1
    // start value shows whether the lambda ran at all.
    std::thread([&] { answered = seam::threadPriorityApi().raiseCurrentThread() ? 1 : 0; }).join();
#if defined(_WIN32)
    EXPECT_EQ(answered.load(), 1);
#else
    EXPECT_NE(answered.load(), -1);  // best effort: an unprivileged user may be refused
#endif
}

// Device, shared output texture, views, and a picture read back through a staging copy.
TEST(DepthLiftBackends, DeviceMakesASharedTextureAndCopiesPixels) {
    seam::GpuApi& gpu = seam::gpuApi();
    seam::GpuRef adapter;
    ASSERT_FALSE(seam::failed(gpu.enumAdapter0(adapter.put())));
    ASSERT_TRUE(adapter);
    std::u16string description;
    EXPECT_FALSE(seam::failed(gpu.adapterDescription(adapter.get(), description)));
    EXPECT_FALSE(description.empty());

    // The levels run from highest to lowest, and the level the device reports must be one of them.
    static const uint32_t levels[] = {TAVREL_D3D_FEATURE_LEVEL_11_0, TAVREL_D3D_FEATURE_LEVEL_10_1,
                                      TAVREL_D3D_FEATURE_LEVEL_10_0, TAVREL_D3D_FEATURE_LEVEL_9_3};
    uint32_t level = 0;
    seam::GpuObject* d = nullptr;
    seam::GpuObject* c = nullptr;
    // createDevice hands back raw objects, which are wrapped in GpuRef right after so they are
    // released.
    ASSERT_FALSE(seam::failed(gpu.createDevice(adapter.get(), levels, 4, &d, &level, &c)));
    seam::GpuRef device(d), context(c);
    ASSERT_TRUE(device);
    ASSERT_TRUE(context);
    bool known = false;
    for (uint32_t l : levels) known |= l == level;
    EXPECT_TRUE(known) << std::hex << level;
    gpu.setGpuThreadPriority(device.get(), 5);  // whether the device takes it is its own

    constexpr uint32_t kW = 8, kH = 4;
    std::vector<uint8_t> pixels(kW * kH * 4);
    // The i * 7 + 3 pattern wraps modulo 256, so neighbouring bytes differ. 8 × 4 pixels of 4
    // bytes make 128 bytes, with rows of 32.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
    seam::TextureDesc desc{};
    desc.width = kW;
    desc.height = kH;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.sampleCount = 1;
    desc.usage = TAVREL_D3D11_USAGE_DEFAULT;
    desc.bindFlags = TAVREL_D3D11_BIND_SHADER_RESOURCE | TAVREL_D3D11_BIND_RENDER_TARGET;
    desc.miscFlags = TAVREL_D3D11_RESOURCE_MISC_SHARED;
    const seam::SubresourceData init{pixels.data(), kW * 4};
    seam::GpuRef shared;
    ASSERT_FALSE(seam::failed(gpu.createTexture2D(device.get(), desc, &init, shared.put())));
    seam::GpuRef resource;
    ASSERT_FALSE(seam::failed(gpu.queryResource(shared.get(), resource.put())));
    void* handle = nullptr;
    const seam::HRESULT shareResult = gpu.getSharedHandle(resource.get(), &handle);
    // Under Wine only this one answer is let through; on Windows the share must succeed and give a
    // handle.
    if (underWine() && shareResult == seam::HRESULT(0x80004001u)) {
        // Wine 8 does not implement shared handles (E_NOTIMPL); Windows gives one.
    } else {
        EXPECT_FALSE(seam::failed(shareResult)) << std::hex << shareResult;
        EXPECT_NE(handle, nullptr);
    }
    seam::GpuRef srv, rtv;
    EXPECT_FALSE(seam::failed(gpu.createShaderResourceView(
        device.get(), shared.get(), TAVREL_DXGI_FORMAT_B8G8R8A8_UNORM, srv.put())));
    EXPECT_FALSE(seam::failed(gpu.createRenderTargetView(device.get(), shared.get(), rtv.put())));
    ASSERT_TRUE(rtv);
    gpu.setRenderTarget(context.get(), rtv.get());
    gpu.setViewport(context.get(), float(kW), float(kH));

    // The read-back copy is CPU-readable, with no bind or share flags.
    seam::TextureDesc staging = desc;
    staging.usage = TAVREL_D3D11_USAGE_STAGING;
    staging.bindFlags = 0;
    staging.cpuAccessFlags = TAVREL_D3D11_CPU_ACCESS_READ;
    staging.miscFlags = 0;
    seam::GpuRef readBack;
    ASSERT_FALSE(seam::failed(gpu.createTexture2D(device.get(), staging, nullptr, readBack.put())));
    // Copy, flush, then map for reading, so the mapped bytes are the uploaded ones.
    gpu.copyResource(context.get(), readBack.get(), shared.get());
    gpu.flush(context.get());
    seam::MappedSubresource mapped{};
    ASSERT_FALSE(
        seam::failed(gpu.map(context.get(), readBack.get(), 0, TAVREL_D3D11_MAP_READ, &mapped)));
    ASSERT_NE(mapped.data, nullptr);
    // A mapped row may carry padding, so it is indexed by rowPitch while the source is indexed by
    // 32 bytes per row.
    ASSERT_GE(mapped.rowPitch, kW * 4);
    bool same = true;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW * 4; ++x)
            same &= static_cast<const uint8_t*>(mapped.data)[y * mapped.rowPitch + x] ==
                    pixels[y * kW * 4 + x];
    gpu.unmap(context.get(), readBack.get(), 0);
    EXPECT_TRUE(same) << "the copy holds the uploaded picture";

    // A texture the device cannot make fails without an object.
    seam::TextureDesc empty = desc;
    // Width zero must fail and leave the output reference empty.
    empty.width = 0;
    seam::GpuRef none;
    EXPECT_TRUE(seam::failed(gpu.createTexture2D(device.get(), empty, nullptr, none.put())));
    EXPECT_FALSE(none);
}

}  // namespace
