// What a conversion keeps of its call's arguments: a picture whose sides are refused is not
// copied on the way to the refusal; every other argument is, so the conversion reports the
// same fault as it would from the whole map.
#include <gtest/gtest.h>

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
        const EncodableMap kept = tavrel::depth_lift::CopyConversionArguments(call);
        EXPECT_EQ(kept.find("data") != nullptr, c.pictureKept);
        EXPECT_EQ(kept.size(), c.pictureKept ? 5u : 4u);
        for (const char* key : {"handle", "width", "height", "transpose_to_3d"}) {
            ASSERT_NE(kept.find(key), nullptr) << key;
            EXPECT_TRUE(*kept.find(key) == *call.find(key)) << key;
        }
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
