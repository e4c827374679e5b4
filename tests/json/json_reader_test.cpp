/*
 * Decodes JSON text into a struct through a table of field names and member pointers, checking one
 * complete object and one with fields left out.
 */
#include <gtest/gtest.h>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace json = platform::json;

namespace {

struct ReadyPayload {
    bool desktop = false;
    std::string token;
    std::string pid;
    bool credential_recovery = false;
};

const json::Record<ReadyPayload>& ready_record() {
    static const auto record = json::Record<ReadyPayload>("ReadyPayload")
                                   .field("desktop", &ReadyPayload::desktop)
                                   .field("token", &ReadyPayload::token)
                                   .field("pid", &ReadyPayload::pid)
                                   .field("credential_recovery", &ReadyPayload::credential_recovery);
    return record;
}

TEST(JsonReader, Smoke) {
    auto r = json::decode(R"({"desktop":true,"token":"t","pid":"1","credential_recovery":false})", ready_record());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->desktop);
    auto m = json::decode(R"({"desktop":true})", ready_record());
    ASSERT_FALSE(m.ok());
    // Three fields are absent, and the first in table order is the one reported. The position is
    // that of the closing brace: 1 + 9 + 1 + 4 characters come before it, so column 16.
    EXPECT_EQ(m.error(), "missing field `token` at line 1 column 16");
}

}  // namespace
