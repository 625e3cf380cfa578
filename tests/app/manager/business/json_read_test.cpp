// Backend values read by type: a wrong shape is a JsonReadError whose text names the key and
// what was there, as the failure logs show it.

#include "manager/business/json_read.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tavrel {
namespace {

// Returns the JsonReadError text, or "read" when nothing was thrown, so a missing throw shows up
// as a mismatch. Exceptions of any other type propagate and fail the test.
std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonReadError& e) {
        return e.what();
    }
    return "read";
}

// A fractional number is cut toward zero (-3.9 gives -3), and null and absent both read as no
// value for an optional read. 2^64 - 1 and 1e300 are valid JSON numbers but do not fit a signed
// 64-bit integer, so both are errors. The last two cases show the error's wording when the
// container itself has the wrong shape.
TEST(JsonRead, EachWrongShapeNamesTheKeyAndWhatWasThere) {
    const Json o = Json::parse(
        R"({"n":-3.9,"big":18446744073709551615,"huge":1e300,"t":"x","b":true,"z":null})");
    EXPECT_EQ(json_read::optionalInt(o, "n"), -3);
    EXPECT_EQ(json_read::optionalInt(o, "z"), std::nullopt);
    EXPECT_EQ(json_read::optionalInt(o, "absent"), std::nullopt);
    EXPECT_EQ(json_read::requiredText(o, "t"), QStringLiteral("x"));
    EXPECT_EQ(json_read::requiredBool(o, "b"), true);

    const struct {
        const char* name;
        std::function<void()> read;
        const char* error;
    } cases[] = {
        {"text for a number", [&] { json_read::optionalInt(o, "t"); },
         R"("t": expected a number, got string)"},
        {"beyond 64 bits", [&] { json_read::optionalInt(o, "big"); },
         R"("big": expected a 64-bit integer, got number)"},
        {"a double beyond 64 bits", [&] { json_read::requiredInt(o, "huge"); },
         R"("huge": expected a 64-bit integer, got number)"},
        {"number for a text", [&] { json_read::optionalText(o, "n"); },
         R"("n": expected a text, got number)"},
        {"text for a flag", [&] { json_read::optionalBool(o, "t"); },
         R"("t": expected a boolean, got string)"},
        {"required and null", [&] { json_read::requiredText(o, "z"); }, R"("z" is required)"},
        {"required and absent", [&] { json_read::requiredBool(o, "absent"); },
         R"("absent" is required)"},
        {"not an object", [&] { json_read::optionalInt(Json::array(), "n"); },
         R"(expected an object holding "n", got array)"},
        {"a named object", [&] { json_read::object(Json(1), "data"); },
         "data: expected an object, got number"},
    };
    // The case name is streamed so that a failure identifies which wrong shape broke.
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.read), c.error) << c.name;
}

}  // namespace
}  // namespace tavrel
