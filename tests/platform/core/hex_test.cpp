/*
 * Checks that hex_of_bytes writes two lower-case digits per byte, keeping leading zeros (15
 * becomes 0f), for byte spans and string views alike.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/hex.h"

namespace {

using platform::hex_of_bytes;

TEST(HexOfBytesTest, TwoLowerCaseDigitsPerByte) {
    const std::vector<std::uint8_t> bytes = {0, 15, 255};
    EXPECT_EQ(hex_of_bytes(bytes), "000fff");
    EXPECT_EQ(hex_of_bytes(std::span<const std::uint8_t>()), "");
    EXPECT_EQ(hex_of_bytes(std::string_view("\x01\xab\x7f", 3)), "01ab7f");
}

}  // namespace
