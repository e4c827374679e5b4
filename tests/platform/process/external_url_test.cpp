#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/services/external_url.h"
#include "tests/platform/process/test_path.h"

namespace {

platform::url::Url parse(const std::string& text) {
    auto url = platform::url::parse(text);
    EXPECT_TRUE(url.ok()) << text << ": " << (url.ok() ? "" : url.error());
    return url.ok() ? *url : platform::url::Url();
}

TEST(ExternalUrl, OnlyPlainWebAddressesAreOpenable) {
    struct {
        const char* url;
        bool openable;
    } cases[] = {
        {"https://example.com/", true},
        {"HTTPS://Example.COM/a?b#c", true},
        {"http://127.0.0.1:8080/path?q=1#f", true},
        {"http://[::1]/", true},
        {"https://user@example.com/", false},
        {"https://:secret@example.com/", false},
        {"https://user:secret@example.com/", false},
        {"mailto:someone@example.com", false},
        {"file:///etc/passwd", false},
        {"lumovane://auth/callback?code=1", false},
        {"ftp://example.com/", false},
        {"javascript:alert(1)", false},
    };
    FakePrograms fakes;
    fakes.add("xdg-open", "exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parse(c.url);
        EXPECT_EQ(platform::services::is_openable_external_url(url), c.openable);
        fakes.forget("xdg-open");
        auto opened = platform::services::open_external_url(url);
        EXPECT_EQ(opened.ok(), c.openable);
        if (c.openable) {
            // One argument, the serialized URL, passed without a shell.
            EXPECT_EQ(fakes.recorded("xdg-open"), "1\n" + url.href() + "\n");
        } else {
            EXPECT_EQ(opened.error(), "external URL must be an HTTP(S) URL without credentials");
            EXPECT_FALSE(fakes.ran("xdg-open"));
        }
    }
}

TEST(ExternalUrl, OpenerOutcomesBecomeTexts) {
    struct {
        const char* script_tail;  // nullptr: no xdg-open on the search path
        std::optional<std::string> error;
    } cases[] = {
        {"exit 0", std::nullopt},
        {"exit 3", "external opener exited unsuccessfully"},
        {"kill -TERM $$", "external opener exited unsuccessfully"},
        {nullptr, "failed to launch external opener: No such file or directory (os error 2)"},
    };
    auto url = parse("https://example.com/$(touch x);`id`|more");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script_tail ? c.script_tail : "missing");
        FakePrograms fakes(/*replace_path=*/true);
        if (c.script_tail) fakes.add("xdg-open", c.script_tail);

        auto opened = platform::services::open_external_url(url);
        EXPECT_EQ(opened.ok(), !c.error);
        if (c.error) {
            EXPECT_EQ(opened.error(), *c.error);
        }
        if (c.script_tail) {
            EXPECT_EQ(fakes.recorded("xdg-open"), "1\n" + url.href() + "\n");
        }

        // The non-blocking form reports the same outcome through the loop.
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        std::optional<platform::Status> reported;
        platform::services::open_external_url_async(url, [&](platform::Status status) {
            reported = std::move(status);
            g_main_loop_quit(loop);
        });
        if (!reported) g_main_loop_run(loop);
        g_main_loop_unref(loop);
        ASSERT_TRUE(reported.has_value());
        EXPECT_EQ(reported->ok(), !c.error);
        if (c.error) {
            EXPECT_EQ(reported->error(), *c.error);
        }
    }
}

}  // namespace
