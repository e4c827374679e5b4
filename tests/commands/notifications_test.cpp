// Notifications against a stand-in notification server that this test runs
// on its private session bus: what reaches the server's Notify, its
// sound-file and image-path hints, the body as a markup-reading server gets
// it, and the local sound player when the server plays none.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/async/main_thread.h"
#include "platform/core/dirs.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/icon_theme.h"
#include "src/commands/notifications.h"
#include "src/notices/notification_client.h"
#include "tests/settings/settings_test_support.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/notification_server.h"

namespace fs = std::filesystem;
using namespace lumovane;
using platform::GCharPtr;
using platform::GVariantPtr;
using test_support::NotifyCall;
using test_support::StandInServer;

namespace {

// Fixture for the tests that send through a client: it makes sure the main thread is attached and
// gives them one call that sends a payload and waits for the result.
class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest builds a new fixture for each test, while the attachment lasts for the process
        // because nothing here detaches it; hence the check.
        if (!platform::async::MainThread::is_attached()) platform::async::MainThread::attach();
    }

    // Hands one payload over and waits for the delivery's outcome.
    platform::Result<unsigned> deliver(platform::services::NotificationClient& client,
                                       const DesktopNotificationPayload& payload) {
        // Two results are kept apart here: show() only says whether the notification was taken
        // over, and the observer reports later how the delivery went. The checks are EXPECT
        // because gtest's ASSERT macros need a function that returns void.
        std::optional<platform::Result<unsigned>> outcome;
        // Set before show(), so that an outcome cannot arrive before anyone listens.
        client.set_delivery_observer([&](const platform::Result<unsigned>& r) { outcome.emplace(r); });
        auto notification = build_desktop_notification(payload, platform::dirs::resource_dir());
        EXPECT_TRUE(notification.ok());
        EXPECT_TRUE(client.show(std::move(notification).value()));
        EXPECT_TRUE(test_support::pump_until([&] { return outcome.has_value(); }, std::chrono::seconds(15)));
        // The observer refers to the local outcome, so it has to go before this function returns;
        // a later delivery would otherwise write to a variable that no longer exists.
        client.set_delivery_observer({});
        // A timeout comes back as an error, so the callers' ok() checks fail with "no outcome" and
        // no empty optional is read.
        return outcome ? *outcome : platform::Result<unsigned>(platform::make_error("no outcome"));
    }
};

// Fixed answers for any icon name, so that these tests do not depend on the icon themes installed
// on the machine.
const platform::services::IconThemeQuery kThemeHasIt = [](const std::string&) { return true; };
const platform::services::IconThemeQuery kThemeLacksIt = [](const std::string&) { return false; };

// One sound value from the payload and the file name expected for it. An empty file means silence:
// no hint to the server and nothing played here.
struct SoundCase {
    std::optional<std::string> sound;
    std::optional<std::string> file;
};
// A missing sound and "none" are silent. The names match exactly, so "Chime" with a capital gets
// the default file, as do the empty string and unknown names.
const SoundCase kSoundCases[] = {
    {std::nullopt, std::nullopt},
    {"none", std::nullopt},
    {"alert", "lumovane-notification-alert.wav"},
    {"chime", "lumovane-notification-chime.wav"},
    {"Chime", "lumovane-notification-default.wav"},
    {"urgent", "lumovane-notification-urgent.wav"},
    {"default", "lumovane-notification-default.wav"},
    {"", "lumovane-notification-default.wav"},
    {"anything", "lumovane-notification-default.wav"},
};

TEST_F(NotificationsTest, ServerThatPlaysSoundsGetsTheSoundFileHint) {
    StandInServer server;
    server.capabilities = {"body", "sound"};
    std::vector<fs::path> played;
    // This icon has a name but no image file, and the theme claims to have it, so the name arrives
    // as app_icon and no image-path hint joins the sound hint.
    platform::services::NotificationClient client("Lumovane", {"com.lumovane.desktop", std::nullopt},
                                                  kThemeHasIt,
                                                  [&](const fs::path& file) { played.push_back(file); });
    const fs::path resources = platform::dirs::resource_dir().value();
    for (const auto& c : kSoundCases) {
        SCOPED_TRACE(c.sound.value_or("<missing>"));
        // Emptied for each case, so that a size of one counts this delivery alone and calls[0]
        // belongs to it.
        server.calls.clear();
        auto outcome = deliver(client, {"Broker down", "", c.sound, "open"});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(server.calls.size(), 1u);
        const NotifyCall& call = server.calls[0];
        EXPECT_EQ(call.app_name, "Lumovane");
        EXPECT_EQ(call.app_icon, "com.lumovane.desktop");
        EXPECT_EQ(call.summary, "Broker down");
        EXPECT_EQ(call.body, "");
        if (c.file) {
            // The whole map is compared, so an additional hint would fail too, not just a wrong
            // sound path.
            EXPECT_EQ(call.hints, (std::map<std::string, std::string>{{"sound-file", (resources / *c.file).string()}}));
        } else {
            EXPECT_TRUE(call.hints.empty());
        }
    }
    // The list is not cleared between the cases, so this one check covers all nine deliveries.
    EXPECT_TRUE(played.empty());
}

TEST_F(NotificationsTest, WithoutTheSoundCapabilityTheFileIsPlayedHere) {
    StandInServer server;
    server.capabilities = {"body", "actions"};
    std::vector<fs::path> played;
    // With an empty icon there is no image hint either, which lets the loop demand an empty hint
    // map even for cases that have a sound.
    platform::services::NotificationClient client("Lumovane", {}, kThemeHasIt,
                                                  [&](const fs::path& file) { played.push_back(file); });
    const fs::path resources = platform::dirs::resource_dir().value();
    for (const auto& c : kSoundCases) {
        SCOPED_TRACE(c.sound.value_or("<missing>"));
        server.calls.clear();
        played.clear();
        auto outcome = deliver(client, {"Title", "Body\nline", c.sound, std::nullopt});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(server.calls.size(), 1u);
        EXPECT_EQ(server.calls[0].body, "Body\nline");
        EXPECT_TRUE(server.calls[0].hints.empty());
        // The loop is not pumped again after deliver() returns, so the player must have been
        // called by then, and exactly once: a second call would make the vectors differ.
        if (c.file) EXPECT_EQ(played, std::vector<fs::path>{resources / *c.file});
        else EXPECT_TRUE(played.empty());
    }
}

// The session's bus starts no notification server of the machine's for this
// test (tests/support/with-session): "no server" is the test's own condition.
bool notification_server_startable() {
    // g_bus_get_sync returns a reference that the caller owns; adopt takes it over without adding
    // another.
    platform::GRef<GDBusConnection> bus =
        platform::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    // Activatable names are those the bus can start on demand, whether or not they are running. A
    // plain list of current owners would miss a server that the first Notify call brings up.
    GVariantPtr names(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr));
    EXPECT_TRUE(names);
    // Without an answer the precondition is unknown, so the function reports the worse case and
    // the calling test stops at its ASSERT_FALSE.
    if (!names) return true;
    // The reply is a tuple holding one array of strings, so child 0 is the array. Each child
    // fetched is a new reference, which its GVariantPtr releases.
    GVariantPtr list(g_variant_get_child_value(names.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        GVariantPtr name(g_variant_get_child_value(list.get(), i));
        if (g_strcmp0(g_variant_get_string(name.get(), nullptr), "org.freedesktop.Notifications") == 0) return true;
    }
    return false;
}

TEST_F(NotificationsTest, NoServerIsADeliveryFailureNotAHandOverFailure) {
    ASSERT_FALSE(notification_server_startable()) << "the session's bus would start the machine's server";
    std::vector<fs::path> played;
    platform::services::NotificationClient client("Lumovane", {}, kThemeHasIt,
                                                  [&](const fs::path& f) { played.push_back(f); });
    // "alert" stands for a real file, so an empty played list shows that a failed delivery does
    // not fall back to the local player. deliver() itself checks that show() still accepted the
    // notification.
    auto outcome = deliver(client, {"Title", "Body", "alert", std::nullopt});
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(played.empty());
}

// A server that reads the body as markup gets it escaped, so that page text
// shows as written and carries no formatting or links; the summary is never
// markup and goes unchanged to every server.
TEST_F(NotificationsTest, BodyIsEscapedExactlyForServersThatReadMarkup) {
    // "body-markup" alone decides: the third row escapes without "body", and "body-hyperlinks"
    // lets no link through. Text that looks escaped is escaped again, so "&amp;" becomes
    // "&amp;amp;", while quotes and line breaks stay as they are.
    struct Case {
        std::vector<std::string> capabilities;
        std::string body;
        std::string sent;
    } cases[] = {
        {{"body"}, "Tom & Jerry <b>x</b>", "Tom & Jerry <b>x</b>"},
        {{"body", "body-markup"}, "Tom & Jerry <b>x</b>", "Tom &amp; Jerry &lt;b&gt;x&lt;/b&gt;"},
        {{"body-markup", "body-hyperlinks"}, "<a href=\"https://x.test\">go</a>",
         "&lt;a href=\"https://x.test\"&gt;go&lt;/a&gt;"},
        {{"body", "body-markup"}, "already &amp; escaped", "already &amp;amp; escaped"},
        {{"body", "body-markup"}, "quotes ' \" stay\nlines too", "quotes ' \" stay\nlines too"},
        {{}, "<i>plain</i>", "<i>plain</i>"},
    };
    StandInServer server;
    // One client serves all rows while the server's capabilities change. A client that kept the
    // answer from the first row would send the second body unescaped and fail.
    platform::services::NotificationClient client("Lumovane", {}, kThemeHasIt, [](const fs::path&) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.capabilities = c.capabilities;
        server.calls.clear();
        auto outcome = deliver(client, {"A & <B>", c.body, std::nullopt, std::nullopt});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(server.calls.size(), 1u);
        EXPECT_EQ(server.calls[0].body, c.sent);
        EXPECT_EQ(server.calls[0].summary, "A & <B>");
    }
}

// The icon: the theme's when the theme has the program's icon, else the
// application icon file shipped beside the executable as image-path (a name
// no theme has would show as a missing image), else nothing.
TEST_F(NotificationsTest, IconIsTheThemeIconOrTheShippedIconFile) {
    const fs::path shipped = fs::path(LUMOVANE_BINARY_DIR);
    const platform::services::NotificationIcon icon = desktop_notification_icon(shipped);
    ASSERT_TRUE(icon.image_file.has_value());
    ASSERT_TRUE(fs::is_regular_file(*icon.image_file)) << *icon.image_file;
    EXPECT_EQ(icon.image_file->parent_path(), shipped);
    // A PNG file starts with the byte 0x89, so the letters are at offsets 1 to 3.
    EXPECT_EQ(test_support::read_file(*icon.image_file).substr(1, 3), "PNG");
    const std::string uri = "file://" + icon.image_file->string();

    // Each row pairs an icon and a theme query with the expected app_icon and image-path. An empty
    // query counts as a theme without the icon, and an icon without a file leaves both empty.
    struct Case {
        const char* name;
        platform::services::NotificationIcon icon;
        platform::services::IconThemeQuery theme;
        std::string app_icon;
        std::optional<std::string> image_path;
    } cases[] = {
        {"installed", icon, kThemeHasIt, "com.lumovane.desktop", std::nullopt},
        {"not installed", icon, kThemeLacksIt, "", uri},
        {"no theme query", icon, {}, "", uri},
        {"file missing", desktop_notification_icon("/nowhere"), kThemeLacksIt, "", std::nullopt},
    };
    StandInServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        auto theme = c.theme;
        platform::services::IconThemeQuery query;
        // Records the names asked for, then passes them on. An empty query stays empty: wrapped,
        // it would look usable and throw when called, and the "no theme query" row would test
        // something else.
        if (theme) query = [&asked, theme](const std::string& name) { asked.push_back(name); return theme(name); };
        platform::services::NotificationClient client("Lumovane", c.icon, query, [](const fs::path&) {});
        server.calls.clear();
        auto outcome = deliver(client, {"Title", "Body", std::nullopt, std::nullopt});
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        ASSERT_EQ(server.calls.size(), 1u);
        EXPECT_EQ(server.calls[0].app_icon, c.app_icon);
        auto hint = server.calls[0].hints.find("image-path");
        if (c.image_path) {
            ASSERT_NE(hint, server.calls[0].hints.end());
            EXPECT_EQ(hint->second, *c.image_path);
            // Turns the URI back into a path, as a server would, to show that the hint leads to a
            // real file.
            GCharPtr file(g_filename_from_uri(hint->second.c_str(), nullptr, nullptr));
            ASSERT_TRUE(file);
            EXPECT_TRUE(fs::is_regular_file(file.get()));
        } else {
            EXPECT_EQ(hint, server.calls[0].hints.end());
        }
        if (theme) {
            // Building the client and delivering one notification may ask the theme once in total,
            // and only for the program's icon name.
            EXPECT_EQ(asked, std::vector<std::string>{"com.lumovane.desktop"});
        }
    }
}

// The query the shell uses asks the toolkit's current icon theme.
TEST(IconThemeQuery, FindsWhatTheThemeHasAndNothingElse) {
    // Has to run before gtk_init_check: with no display there is no default icon theme, and the
    // query must answer false all the same.
    EXPECT_FALSE(platform::shell::icon_theme_has_icon("lumovane-test-icon")) << "no display opened yet";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    lumovane::testing::TempDir dir;
    // The process id keeps the name from matching an icon that a theme really has.
    const std::string name = "lumovane-test-icon-" + std::to_string(::getpid());
    EXPECT_FALSE(platform::shell::icon_theme_has_icon(name));
    // Where an installed program puts its icon: the hicolor theme that
    // every theme falls back to, in one more directory of the search path.
    const fs::path apps = dir.path() / "hicolor" / "48x48" / "apps";
    fs::create_directories(apps);
    fs::copy_file(fs::path(LUMOVANE_SOURCE_DIR) / "assets/icons/app-icon-standard.png", apps / (name + ".png"));
    // The same name was answered with false just above, so the query must notice the new directory
    // and not repeat its earlier answer.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.path().c_str());
    EXPECT_TRUE(platform::shell::icon_theme_has_icon(name));
    EXPECT_FALSE(platform::shell::icon_theme_has_icon(name + "-other"));
}

// The four sounds are made at build time beside the shell's executable.
TEST(NotificationSounds, ShippedAsPlayableWaveFiles) {
    for (const char* name : {"default", "alert", "chime", "urgent"}) {
        SCOPED_TRACE(name);
        std::string bytes = test_support::read_file(fs::path(LUMOVANE_BINARY_DIR) /
                                                    ("lumovane-notification-" + std::string(name) + ".wav"));
        // 2 * 22050 / 10 is 4410 bytes of 16-bit samples, so the file must exceed 4454 bytes with
        // its header. Stopping here also keeps the substr calls below within the string.
        ASSERT_GT(bytes.size(), 44u + 2 * 22050 / 10);  // header and at least a tenth of a second
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        // "data" at offset 36 means a 16-byte format chunk directly followed by the samples, which
        // is why the scan can start at 44.
        EXPECT_EQ(bytes.substr(36, 4), "data");
        // Not silence: some sample is loud.
        bool loud = false;
        for (std::size_t i = 44; i + 1 < bytes.size() && !loud; i += 2) {
            // Samples are little-endian; the unsigned casts stop a low byte above 127 from
            // spreading its sign into the high one. Bytes 0x40 0x1F give 8000, which is just not
            // loud.
            auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
            loud = sample > 8000 || sample < -8000;
        }
        EXPECT_TRUE(loud);
    }
}

TEST(NotificationPayload, ResourceDirectoryErrorIsTheAnswerOnlyWithASound) {
    auto no_dir = platform::Result<fs::path>(platform::make_error("cannot resolve the resource directory"));
    // "none" needs no file, so the failed directory is not reported and the notification is built
    // without a sound.
    auto silent = build_desktop_notification({"t", "b", "none", std::nullopt}, no_dir);
    ASSERT_TRUE(silent.ok());
    EXPECT_FALSE(silent->sound_file);
    auto with_sound = build_desktop_notification({"t", "b", "urgent", std::nullopt}, no_dir);
    ASSERT_FALSE(with_sound.ok());
    EXPECT_EQ(with_sound.error(), "cannot resolve the resource directory");
    // Building only joins the directory and the file name; a file that does not exist is no error
    // at this stage.
    auto missing_file = build_desktop_notification({"t", "b", "urgent", std::nullopt}, fs::path("/nowhere"));
    ASSERT_TRUE(missing_file.ok());
    EXPECT_EQ(*missing_file->sound_file, fs::path("/nowhere/lumovane-notification-urgent.wav"));
    EXPECT_EQ(notification_permission_default(), platform::json::Value("default"));
}

}  // namespace
