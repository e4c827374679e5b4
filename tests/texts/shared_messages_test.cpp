/*
 * Walks the shared message table as a full grid of rows and locales, then pins four cells to their
 * exact text, so that a row or column out of place shows up although no cell is empty. The second
 * test looks up titles by action id, where an id without a title gives an empty string.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/texts/shared_messages.h"

namespace lumovane {
namespace {

TEST(SharedMessages, EveryEntryIsTextAndRowsAreIndexedByLocale) {
    for (std::size_t row = 0; row < kSharedMessageRows; ++row) {
        for (std::size_t locale = 0; locale < kLocaleCount; ++locale) {
            EXPECT_FALSE(shared_message(static_cast<SharedMessage>(row), static_cast<Locale>(locale)).empty())
                << row << "/" << locale;
        }
    }
    EXPECT_EQ(shared_message(SharedMessage::TrayOpenConnections, Locale::De), "Verbindungen öffnen");
    EXPECT_EQ(shared_message(SharedMessage::TrayDayUnit, Locale::It), "g");
    EXPECT_EQ(shared_message(SharedMessage::TrayStatusUnavailable, Locale::Fr),
              "L\u2019état de la barre des menus est indisponible");
    EXPECT_EQ(shared_message(SharedMessage::UpdaterUnavailable, Locale::En),
              "Desktop updater is unavailable in this build.");
}

TEST(SharedMessages, OnlyTheThreeOpenActionsHaveTitles) {
    // The overflow and warning ids are valid actions and yet have no title; the id with a trailing
    // blank shows that matching is exact.
    struct { const char* id; std::string expected; } cases[] = {
        {"tray.action.open-connections", "打开连接"},
        {"tray.action.open-proxy", "打开代理"},
        {"tray.action.open-monitor", "打开监控"},
        {"tray.action.connections-overflow", ""},
        {"tray.action.proxy-overflow", ""},
        {"tray.action.runtime-warning", ""},
        {"tray.action.show", ""},
        {"tray.action.open-proxy ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_action_title(c.id, Locale::Zh), c.expected) << c.id;
}

}  // namespace
}  // namespace lumovane
