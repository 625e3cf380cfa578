// What a conversion keeps of its call's arguments: a picture whose sides are refused is not
// copied on the way to the refusal (nor kept from a map given up); every other argument is,
// so the conversion reports the same fault as it would from the whole map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/large_buffers.h"
#include "plugins/depth_lift/transpose.h"

using tavrel::engine::EncodableMap;
using tavrel::engine::EncodableValue;

TEST(DepthLiftArguments, APictureOfRefusedSidesIsNotCopied) {
    struct Case {
        const char* name;
        const char* width;
        const char* height;
        bool pictureKept;
    } cases[] = {
        {"20000 x 20000", "20000", "20000", false},
        {"16385 wide", "16385", "2", false},
        {"0 high", "2", "0", false},
        {"width no number", "wide", "2", false},
        {"16384 x 1", "16384", "1", true},
        {"2 x 2", "2", "2", true},
    };
    const std::vector<uint8_t> picture(4 << 20, 0x7f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodableMap call{{EncodableValue("handle"), EncodableValue("7")},
                                {EncodableValue("width"), EncodableValue(c.width)},
                                {EncodableValue("data"), EncodableValue(picture)},
                                {EncodableValue("height"), EncodableValue(c.height)},
                                {EncodableValue("transpose_to_3d"), EncodableValue(true)}};
        // From the caller's map, and from a map given up (the channel's decoded call).
        const EncodableMap kept = tavrel::depth_lift::CopyConversionArguments(call);
        const EncodableMap taken = tavrel::depth_lift::TakeConversionArguments(EncodableMap(call));
        for (const EncodableMap* result : {&kept, &taken}) {
            EXPECT_EQ(result->find("data") != nullptr, c.pictureKept);
            EXPECT_EQ(result->size(), c.pictureKept ? 5u : 4u);
            for (const char* key : {"handle", "width", "data", "height", "transpose_to_3d"}) {
                if (!c.pictureKept && std::string(key) == "data") continue;
                ASSERT_NE(result->find(key), nullptr) << key;
                EXPECT_TRUE(*result->find(key) == *call.find(key)) << key;
            }
        }
        // The order the wire gave is kept.
        std::vector<std::string> order;
        for (const auto& [key, value] : taken) order.push_back(*key.getIf<std::string>());
        std::vector<std::string> expected{"handle", "width", "data", "height", "transpose_to_3d"};
        if (!c.pictureKept) expected.erase(expected.begin() + 2);
        EXPECT_EQ(order, expected);
        // The conversion refuses the copy for the same reason as the whole map.
        std::string fromCall, fromCopy;
        for (auto [map, out] : {std::pair{&call, &fromCall}, std::pair{&kept, &fromCopy}}) {
            try {
                tavrel::depth_lift::GetSideArgument(*map, "width");
                tavrel::depth_lift::GetSideArgument(*map, "height");
            } catch (const tavrel::depth_lift::ArgumentError& e) {
                *out = e.what();
            }
        }
        EXPECT_EQ(fromCopy, fromCall);
        EXPECT_EQ(fromCall.empty(), c.pictureKept);
    }
}

TEST(DepthLiftArguments, AConversionGivesItsPictureBack) {
    namespace lb = tavrel::engine::large_buffers;
    lb::release();
    struct Case {
        const char* name;
        EncodableValue data;
        size_t kept;
    } cases[] = {
        {"a 4K picture", EncodableValue(std::vector<uint8_t>(size_t(3840) * 2160 * 4, 9)), 1},
        {"a small picture", EncodableValue(std::vector<uint8_t>(64, 9)), 0},
        {"not a byte list", EncodableValue("data"), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EncodableMap map{{EncodableValue("handle"), EncodableValue("1")},
                         {EncodableValue("data"), std::move(c.data)}};
        const EncodableValue before = *map.find("data");
        tavrel::depth_lift::GiveBackPicture(map);
        EXPECT_EQ(lb::keptCount(), c.kept);
        if (before.is<std::vector<uint8_t>>())
            EXPECT_TRUE(map.find("data")->getIf<std::vector<uint8_t>>()->empty());
        else
            EXPECT_TRUE(*map.find("data") == before);
        EXPECT_EQ(map.size(), 2u);
        lb::release();
    }
    // Without a picture nothing happens.
    EncodableMap none{{EncodableValue("handle"), EncodableValue("1")}};
    tavrel::depth_lift::GiveBackPicture(none);
    EXPECT_EQ(lb::keptCount(), 0u);
}

// The channel reads a long call's small arguments first: a conversion whose sides are
// refused has no use for its picture, which is then never copied out of the message.
TEST(DepthLiftArguments, OnlyAConversionOfGoodSidesWantsItsPicture) {
    using tavrel::engine::EncodableList;
    using tavrel::engine::MethodCall;
    const auto sides = [](const char* width, const char* height) {
        return EncodableValue(
            EncodableMap{{EncodableValue("handle"), EncodableValue("7")},
                         {EncodableValue("width"), EncodableValue(width)},
                         {EncodableValue("height"), EncodableValue(height)},
                         {EncodableValue("data"), EncodableValue(std::vector<uint8_t>{})}});
    };
    struct Case {
        const char* name;
        MethodCall outline;
        bool wanted;
    } cases[] = {
        {"16385 x 8192", {"Create", sides("16385", "8192")}, false},
        {"to a file, 8192 x 16385", {"CreateTranspose2File", sides("8192", "16385")}, false},
        {"0 wide", {"Create", sides("0", "2")}, false},
        {"width no number", {"Create", sides("wide", "2")}, false},
        {"16384 x 8192", {"Create", sides("16384", "8192")}, true},
        {"to a file, 2 x 2", {"CreateTranspose2File", sides("2", "2")}, true},
        {"no map", {"Create", EncodableValue(EncodableList{})}, true},
        {"another method", {"Dispose", sides("16385", "1")}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tavrel::depth_lift::WantsWholeCall(c.outline), c.wanted);
    }
}
