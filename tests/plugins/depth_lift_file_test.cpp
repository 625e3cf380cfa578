// File outputs through the channel: the JPEG written, the save path's rules, and every
// failing file step leaving the old file as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "plugins/channel_fixture.h"
#include "plugins/depth_lift/seam/files.h"
#include "support/qt_test_util.h"
#include "support/seam_guard.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;
using namespace tavrel::test;
using tavrel::depth_lift::seam::FileApi;
using tavrel::depth_lift::seam::FileHandle;
using tavrel::engine::EncodableValue;

namespace {

// Each toFile call takes the next value, so no two requests in the process share a handle and
// every finish message can be matched to the request that caused it.
std::atomic<int64_t> nextFileHandle{5000};

// A file that cannot be opened yields an empty string, because nothing is extracted from its
// buffer.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // The map is keyed by full path, so comparing two snapshots checks names and bytes together; a
    // left-over temporary file or folder changes it as surely as a changed target does.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().string()] = e.is_regular_file() ? readFile(e.path()) : std::string("<folder>");
    return out;
}

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Decoding always asks stb_image for 3 channels, whatever the file holds; when decoding fails, rgb
// stays empty, so callers assert the sizes before indexing it.
Decoded decodeJpeg(const fs::path& p) {
    std::string bytes = readFile(p);
    Decoded d;
    int comp = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              int(bytes.size()), &d.w, &d.h, &comp, 3);
    // The pixel count is width times height times 3 bytes: a 3 by 4 picture gives 36.
    if (px) d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
    stbi_image_free(px);
    return d;
}

// The real files with one step made to fail.
class FailingFiles : public FileApi {
public:
    // Step picks the one call to fail; none passes every call through to the real files.
    enum class Step { none, create, write, flush, close, replace };
    // nth is counted only against writes, so it matters only with Step::write.
    FailingFiles(FileApi& real, Step step, int nth = 1) : _real(real), _step(step), _nth(nth) {}
    bool folderExists(const std::string& p) override { return _real.folderExists(p); }
    bool isFolder(const std::string& p) override { return _real.isFolder(p); }
    FileHandle createTemporaryIn(const std::string& folder, std::string& created) override {
        // The real create is never reached here, so no temporary file ever exists in this case.
        if (_step == Step::create) return tavrel::depth_lift::seam::kNoFile;
        return _real.createTemporaryIn(folder, created);
    }
    bool write(FileHandle f, const void* d, size_t n) override {
        // The counter rises only while the write step is chosen, because && stops at the step
        // test; with nth 3 the first two writes reach the real file, so a partly written temporary
        // exists when the failure comes.
        if (_step == Step::write && ++_writes == _nth) return false;
        return _real.write(f, d, n);
    }
    // A chosen flush failure skips the real flush entirely.
    bool flush(FileHandle f) override { return _step != Step::flush && _real.flush(f); }
    bool close(FileHandle f) override {
        // The real close always runs first, so the handle is released even when failure is
        // reported; only the result is falsified.
        bool ok = _real.close(f);
        return _step != Step::close && ok;
    }
    bool replace(const std::string& a, const std::string& b) override {
        // The real replace is never called on failure, so the target keeps its old bytes and the
        // plug-in must remove the temporary itself.
        return _step != Step::replace && _real.replace(a, b);
    }
    // Removal always passes through, which the snapshot checks rely on to see the temporary
    // cleaned up after each failing step.
    bool remove(const std::string& p) override { return _real.remove(p); }

private:
    FileApi& _real;
    Step _step;
    int _nth;
    int _writes = 0;
};

class DepthLiftFile : public ::testing::Test {
protected:
    void SetUp() override {
        channel = &sharedChannel();
        // The folder name joins the process id and the test name, so concurrent runs and separate
        // tests never share a folder; removing it first clears leftovers from an earlier run that
        // would upset the snapshot counts.
        dir = fs::path(::testing::TempDir()) /
              ("depth-lift-file-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Clears any file seam, so a test that stopped early cannot leave the next test on a
        // failing FileApi.
        tavrel::depth_lift::seam::setFileApiForTest(nullptr);
        fs::remove_all(dir);
    }

    // Sends "CreateTranspose2File" and returns its result.
    std::optional<bool> toFile(const tavrel::engine::EncodableMap& extra) {
        int64_t h = nextFileHandle++;
        auto m = args({{"handle", EncodableValue(std::to_string(h))}});
        // The extra entries are merged after the handle, so a case could replace any default
        // entry.
        for (const auto& [k, v] : extra) m.insertOrAssign(k, v);
        channel->call("CreateTranspose2File", EncodableValue(m));
        std::optional<bool> result;
        // Among the recorded finish calls, only the one carrying this request's handle counts; if
        // none arrives within the limit, result stays empty and the caller's comparison with true
        // or false fails.
        spinUntil(
            [&] {
                for (const auto& c : channel->calls("Transpose2FileFinish"))
                    if (auto f = readFinish(c); f && f->first == h) result = f->second;
                return result.has_value();
            },
            10000);
        // Dispose is sent whatever the result, so the handle's state does not carry into later
        // requests.
        channel->call("Dispose",
                      EncodableValue(args({{"handle", EncodableValue(std::to_string(h))}})));
        return result;
    }

    PluginChannel* channel = nullptr;
    fs::path dir;
};

}  // namespace

TEST_F(DepthLiftFile, OnePixelWithoutSizes) {
    fs::path target = dir / "one.jpg";
    // No width or height is given, yet the output must decode as 1 by 1.
    EXPECT_EQ(toFile(args({{"data", EncodableValue(solidPicture(1, 1, 200, 100, 50))},
                           {"transpose_save_path", EncodableValue(target.string())}})),
              true);
    Decoded d = decodeJpeg(target);
    ASSERT_EQ(d.w, 1);
    ASSERT_EQ(d.h, 1);
    // JPEG is lossy, so each channel is allowed 12 levels of drift from 200, 100 and 50.
    EXPECT_NEAR(d.rgb[0], 200, 12);
    EXPECT_NEAR(d.rgb[1], 100, 12);
    EXPECT_NEAR(d.rgb[2], 50, 12);
    // The target is the only entry, so the temporary used for the write was removed or renamed.
    EXPECT_EQ(snapshot(dir).size(), 1u) << "a temporary file was left";
}

// Rows are read at the mapping's padded pitch: 3 pixels are 12 bytes of a 256-byte row.
TEST_F(DepthLiftFile, RowsReadAtThePaddedPitch) {
    // The black 3 by 2 block comes first and the white one follows, so with height 4 the top two
    // rows must decode dark and the bottom two light; reading rows at a wrong pitch would mix the
    // two.
    std::vector<uint8_t> picture = solidPicture(3, 2, 0, 0, 0);
    auto white = solidPicture(3, 2, 255, 255, 255);
    picture.insert(picture.end(), white.begin(), white.end());
    fs::path target = dir / "rows.jpg";
    ASSERT_EQ(toFile(args({{"width", EncodableValue("3")},
                           {"height", EncodableValue("4")},
                           {"data", EncodableValue(picture)},
                           {"transpose_save_path", EncodableValue(target.string())}})),
              true);
    Decoded d = decodeJpeg(target);
    ASSERT_EQ(d.w, 3);
    ASSERT_EQ(d.h, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            // Index of the first channel of pixel x, y: pixel 2,3 gives (3 * 3 + 2) * 3 = 33.
            int v = d.rgb[size_t(y * 3 + x) * 3];
            if (y < 2) {
                // The limits 60 and 195 leave room for JPEG loss at the edge between the blocks.
                EXPECT_LT(v, 60) << x << "," << y;
            } else {
                EXPECT_GT(v, 195) << x << "," << y;
            }
        }
}

TEST_F(DepthLiftFile, ReplacesAnExistingFile) {
    fs::path target = dir / "old.jpg";
    // The old content is plain text, so finding the JPEG start marker FF D8 afterwards proves the
    // file was replaced.
    std::ofstream(target) << "old content";
    ASSERT_EQ(toFile(args({{"data", EncodableValue(solidPicture(1, 1, 1, 2, 3))},
                           {"transpose_save_path", EncodableValue(target.string())}})),
              true);
    std::string bytes = readFile(target);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(uint8_t(bytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(bytes[1]), 0xD8);
    EXPECT_EQ(snapshot(dir).size(), 1u);
}

TEST_F(DepthLiftFile, RefusedPathsWriteNothing) {
    // keep.jpg and sub/k give the refused paths existing files they could overwrite; the dot-dot
    // and dot cases both spell out keep.jpg, and the NUL case is built with length 8 so the zero
    // byte stays inside the string instead of ending it.
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "keep.jpg") << "keep";
    std::ofstream(dir / "sub" / "k") << "k";
    const std::string d = dir.string();
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"relative", "out.jpg"},
        {"dot-dot", d + "/sub/../keep.jpg"},
        {"dot", d + "/./keep.jpg"},
        {"NUL", d + std::string("/a\0b.jpg", 8)},
        {"missing folder", d + "/none/a.jpg"},
        {"folder as target", d + "/sub"},
        {"no last name", d + "/sub/"},
        {"empty", ""},
    };
    const auto before = snapshot(dir);
    // The live texture count is taken first, so each refusal must release any texture it made.
    const int64_t textures = cpuDevice().liveTextures();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toFile(args({{"data", EncodableValue(solidPicture(1, 1, 1, 2, 3))},
                               {"transpose_save_path", EncodableValue(c.path)}})),
                  false);
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_EQ(cpuDevice().liveTextures(), textures);
    }
    // The relative path would resolve against the working folder, outside dir, so it is checked
    // there separately.
    EXPECT_FALSE(fs::exists(fs::current_path() / "out.jpg"));
}

TEST_F(DepthLiftFile, EachFailingFileStepKeepsTheOldFile) {
    using Step = FailingFiles::Step;
    struct Case {
        const char* name;
        Step step;
        int nth;
    } cases[] = {
        {"create", Step::create, 1},     {"first write", Step::write, 1},
        {"third write", Step::write, 3}, {"flush", Step::flush, 1},
        {"close", Step::close, 1},       {"rename", Step::replace, 1},
    };
    fs::path target = dir / "target.jpg";
    std::ofstream(target) << "the old file";
    const auto before = snapshot(dir);
    // The real FileApi is taken before any seam is installed, so FailingFiles forwards to the real
    // files and never to itself.
    FileApi& real = tavrel::depth_lift::seam::fileApi();
    // Noise, so that its JPEG takes several writes.
    std::vector<uint8_t> picture;
    // A fixed seed gives the same noise on every run; the 512 * 512 * 4 bytes fill a 512 by 512
    // picture at 4 bytes per pixel, and only the top byte of each step is kept.
    uint32_t seed = 12345;
    for (int i = 0; i < 512 * 512 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        picture.push_back(uint8_t(seed >> 24));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputCapture out;
        FailingFiles failing(real, c.step, c.nth);
        tavrel::test::SeamGuard fileSeam(&tavrel::depth_lift::seam::setFileApiForTest, &failing);
        EXPECT_EQ(toFile(args({{"width", EncodableValue("512")},
                               {"height", EncodableValue("512")},
                               {"data", EncodableValue(picture)},
                               {"transpose_save_path", EncodableValue(target.string())}})),
                  false);
        // The seam is put back while failing still exists, since failing is destroyed at the end
        // of the iteration.
        fileSeam.restore();
        EXPECT_EQ(snapshot(dir), before) << "old file changed or temporary left";
        bool logged = false;
        for (const auto& l : out.errLines())
            logged |= l.rfind("depth_lift: TransposeFile: ", 0) == 0;
        EXPECT_TRUE(logged);
    }
}

TEST_F(DepthLiftFile, UnreadableArgumentsAnswerFalse) {
    struct Case {
        const char* name;
        tavrel::engine::EncodableMap extra;
    } cases[] = {
        {"width an int", args({{"width", EncodableValue(int32_t(1))}})},
        {"height no number", args({{"height", EncodableValue("tall")}})},
        {"height 16385", args({{"height", EncodableValue("16385")}})},
        {"data a text", args({{"data", EncodableValue("x")}})},
        {"path an int", args({{"transpose_save_path", EncodableValue(int32_t(1))}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = c.extra;
        // A case without a path gets a valid one inside dir, so the refusal can come only from the
        // bad argument.
        if (!m.find("transpose_save_path"))
            m.insertOrAssign(EncodableValue("transpose_save_path"),
                             EncodableValue((dir / "a.jpg").string()));
        EXPECT_EQ(toFile(m), false);
    }
    // No refused case may leave any file behind, not even a temporary.
    EXPECT_TRUE(fs::is_empty(dir));
    // Empty data fails at the source texture.
    OutputCapture out;
    // With no data at all, the request still fails, and the log line shows where it failed.
    EXPECT_EQ(toFile(args({{"transpose_save_path", EncodableValue((dir / "a.jpg").string())}})),
              false);
    EXPECT_TRUE(out.hasLine("Failed to create texture"));
}

TEST_F(DepthLiftFile, EachDeviceFailureHasItsLineAndFalse) {
    struct Case {
        TavrelD3dCall call;
        const char* line;
    } cases[] = {
        {TAVREL_D3D_CALL_CREATE_DEVICE, "Failed to create D3D11 device"},
        {TAVREL_D3D_CALL_CREATE_TEXTURE, "Failed to create texture"},
        {TAVREL_D3D_CALL_CREATE_SRV, "Failed to create shader resource view"},
        {TAVREL_D3D_CALL_CREATE_RTV, "Failed to create render target view"},
        {TAVREL_D3D_CALL_MAP, "Failed to map texture"},
    };
    const int64_t textures = cpuDevice().liveTextures();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        OutputCapture out;
        // The chosen Direct3D call is made to fail for this request only; it is reset to success
        // before the checks, so a failed expectation cannot leave the next case failing as well.
        cpuDevice().failCall(c.call, TAVREL_E_FAIL);
        auto result =
            toFile(args({{"data", EncodableValue(solidPicture(1, 1, 1, 2, 3))},
                         {"transpose_save_path", EncodableValue((dir / "a.jpg").string())}}));
        cpuDevice().failCall(c.call, TAVREL_S_OK);
        EXPECT_EQ(result, false);
        EXPECT_TRUE(out.hasLine(c.line));
        EXPECT_TRUE(fs::is_empty(dir));
        // Every case must release the objects it made before the failure, and no renderer may
        // survive.
        EXPECT_EQ(cpuDevice().liveTextures(), textures) << "a Direct3D object was not released";
        EXPECT_EQ(StereoEngineHooks::get().liveRenderers(), 0);
    }
}
