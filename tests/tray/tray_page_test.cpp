// The tray page as served, and the tray icon setting's command body.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pages/page_assets.h"
#include "platform/json/json_writer.h"
#include "src/tray/tray_commands.h"
#include "src/tray/tray_page.h"
#include "tests/support/files.h"
#include "tests/tray/tray_test_items.h"

namespace lumovane {
namespace {

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

TEST(TrayPage, TemplateAndPlaceholders) {
    EXPECT_EQ(page_assets::tray_panel_page_html.size(), 499u);
    TrayStatusSnapshot snapshot;
    TrayConnectionItem item;
    // Placeholder words in outside text stay as they are, escaped.
    item.broker_name = "__LANG__<b>";
    item.client_id = "__BODY__";
    item.enabled = true;
    item.status = "connected";
    snapshot.connections.items = {item};
    for (int index = 0; index < 9; ++index) {
        const auto locale = static_cast<Locale>(index);
        SCOPED_TRACE(index);
        const std::string page = render_tray_page(snapshot, locale);
        for (std::string_view word :
             {"__TITLE__", "__ARIA_LABEL__", "__DAY_UNIT__", "__STYLE__", "__SCRIPT__", "__PRIMARY__",
              "__UNAVAILABLE__", "@invoke_desktop@", "@page_style@", "@page_script@", "{0}", "{6}"})
            EXPECT_EQ(count_of(page, word), 0u) << word;
        EXPECT_EQ(count_of(page, "__LANG__&lt;b&gt;"), count_of(page, "__LANG__"));
        EXPECT_EQ(count_of(page, "<b>"), 0u);
        EXPECT_EQ(count_of(page, "href=\"/action/tray.action.show\""), 1u);
        EXPECT_EQ(count_of(page, "href=\"/action/tray.action.quit\""), 1u);
        EXPECT_EQ(count_of(page, "<div id=\"tray-refresh-error\" role=\"status\" hidden><section class=\"summary-card\">"),
                  1u);
    }
    const std::string german = render_tray_page(snapshot, Locale::De);
    EXPECT_NE(german.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(german.find("data-day-unit=\"T\""), std::string::npos);
    EXPECT_NE(german.find("<title>Lumovane-Statusmenü</title>"), std::string::npos);
    EXPECT_NE(render_tray_page(snapshot, Locale::Fr).find("<title>Lumovane \u2013 barre des menus</title>"),
              std::string::npos);
}

TEST(TrayPage, PlaceholdersInOutsideTextAreNotFilled) {
    TrayStatusSnapshot snapshot;
    snapshot.connections.items = {tray_test::connection("{0}", "{6}@page_style@", true, "connected")};
    const std::string page = render_tray_page(snapshot, Locale::En);
    EXPECT_NE(page.find("<span class=\"entity-title\">{0} / {6}@page_style@</span>"), std::string::npos);
    EXPECT_EQ(count_of(page, "<html lang=\"en\">"), 1u);
}

TEST(TrayPage, PrimaryLinks) {
    const auto entries = tray_primary_entries(Locale::En);
    const std::string links = primary_action_links(entries, Locale::En);
    EXPECT_TRUE(links.starts_with("<a class=\"primary-action\" href=\"/action/tray.action.show\" "
                                  "aria-label=\"Show Lumovane\"><svg class=\"action-svg\" data-icon=\"lumovane-menubar\""));
    EXPECT_TRUE(links.ends_with("<span class=\"action-title\">Show Lumovane</span></a>"
                                "<a class=\"primary-action quit-action\" href=\"/action/tray.action.quit\" "
                                "aria-label=\"Quit Lumovane\"><span class=\"action-title\">Quit</span></a>"));
    EXPECT_NE(primary_action_links(tray_primary_entries(Locale::Ja), Locale::Ja).find(
                  "aria-label=\"Lumovaneを終了\"><span class=\"action-title\">終了</span>"),
              std::string::npos);
}

TEST(TrayPage, StatusMessageGivesTheUnavailableCard) {
    const std::string page = render_tray_page(platform::make_error("desktop startup token unavailable"), Locale::En);
    EXPECT_NE(page.find("<div id=\"tray-status\"><section class=\"summary-card\">"), std::string::npos);
    EXPECT_NE(page.find("desktop startup token unavailable"), std::string::npos);
    const auto refreshed = tray_refresh_result(platform::make_error("Tray is disabled in Remote Runtime."), Locale::En);
    EXPECT_EQ(refreshed.get("available"), platform::json::Value(false));
    EXPECT_NE(platform::json::write_compact(refreshed).find("Tray is disabled in Remote Runtime."), std::string::npos);
    EXPECT_EQ(tray_refresh_result(TrayStatusSnapshot{}, Locale::En).get("available"), platform::json::Value(true));
}

class TrayVisibleSetting : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "com.lumovane.desktop");
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    std::filesystem::path settings() const { return dir_.path() / "com.lumovane.desktop" / "desktop-runtime.json"; }
    std::string settings_text() const { return test_support::read_file(settings()); }
    test_support::TempDir dir_;
};

TEST_F(TrayVisibleSetting, RemoteProfileRefusesTheIconAndWritesNothing) {
    std::ofstream(settings()) << R"({"active_profile":"remote","remote_server":{"name":"r","base_url":"https://r.example/","trusted_origin":"https://r.example"},"show_tray_icon":false,"locale":"en","global_shortcut":null,"updates":{"auto_check_enabled":true,"last_check_status":"never_checked"}})";
    const std::string before = settings_text();
    // No window shell runs here: the icon is found absent and left so.
    const platform::shell::AppHandle app{nullptr};
    auto refused = shell_set_tray_visible_command(app, {"main", "http://127.0.0.1:1/"}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Remote Runtime cannot use the local menu bar icon.");
    EXPECT_EQ(settings_text(), before);

    auto hidden = shell_set_tray_visible_command(app, {"main", "http://127.0.0.1:1/"}, false);
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(platform::json::write_compact(*hidden),
              R"({"show_tray_icon":false,"tray_available":false,"runtime_profile":"remote"})");
    EXPECT_EQ(settings_text(), before);
}

}  // namespace
}  // namespace lumovane
