// The arguments' text a request carries: written from the bridge's tree when
// first read, the same text for every copy and every thread.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "platform/json/json_reader.h"
#include "platform/shell/command.h"

using platform::shell::ArgumentsText;
using platform::shell::CommandRequest;
namespace json = platform::json;

namespace {

ArgumentsText written_from_page(const char* page_text) {
    auto tree = json::parse(page_text);
    EXPECT_TRUE(tree.ok()) << page_text;
    return ArgumentsText::written_from(std::make_shared<const json::Value>(std::move(tree).value()));
}

TEST(ArgumentsText, WrittenCompactWithSortedKeys) {
    struct {
        const char* page;
        const char* read;
    } cases[] = {
        {"{}", "{}"},
        {R"({"available":true,"active":false})", R"({"active":false,"available":true})"},
        {R"( { "b" : { "d" : [ 1 , 2 ] , "c" : null } , "a" : "x" } )", R"({"a":"x","b":{"c":null,"d":[1,2]}})"},
        {R"([{"z":1,"y":2}])", R"([{"y":2,"z":1}])"},
        {R"("text")", R"("text")"},
    };
    for (const auto& c : cases) {
        const ArgumentsText text = written_from_page(c.page);
        EXPECT_EQ(text.str(), c.read) << c.page;
        // Read as a string or a view, the text is the same.
        EXPECT_EQ(static_cast<std::string_view>(text), c.read) << c.page;
        std::ostringstream out;
        out << text;
        EXPECT_EQ(out.str(), c.read) << c.page;
    }
}

TEST(ArgumentsText, GivenTextIsKeptAsIs) {
    const CommandRequest given{.command = "c", .args_json = R"({ "b": 1, "a": 2 })"};
    EXPECT_EQ(given.args_json.str(), R"({ "b": 1, "a": 2 })");
    EXPECT_EQ(CommandRequest{}.args_json.str(), "");
    const std::string from_string = std::string("{}");
    EXPECT_EQ(ArgumentsText(from_string).str(), "{}");
}

// Copies of a request go to other threads; all of them read one text,
// written once, however many read it first at the same time.
TEST(ArgumentsText, CopiesOnManyThreadsShareOneText) {
    const CommandRequest request{.command = "c",
                                 .args_json = written_from_page(R"({"b":[1,{"d":4,"c":3}],"a":0})")};
    std::vector<const std::string*> seen(8, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([copy = request, &seen, i] { seen[i] = &copy.args_json.str(); });
    for (auto& reader : readers) reader.join();
    for (const std::string* text : seen) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, &request.args_json.str());
    }
    EXPECT_EQ(request.args_json.str(), R"({"a":0,"b":[1,{"c":3,"d":4}]})");
}

}  // namespace
