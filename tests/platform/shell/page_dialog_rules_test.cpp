// How much of a page's text its dialog shows, and when a run of a page's
// dialogs offers to stop them.

#include <gtest/gtest.h>

#include <string>

#include "platform/core/utf8.h"
#include "platform/shell/page_dialog_rules.h"

namespace {

using platform::shell::kPageDialogMaxChars;
using platform::shell::kPageDialogRunGapUs;
using platform::shell::page_dialog_text;
using platform::shell::PageDialogRun;

std::size_t scalar_values(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        platform::utf8::next(text, at);
        ++count;
    }
    return count;
}

TEST(PageDialogText, IsCutOnACharacterWithAnEllipsis) {
    const std::string two_bytes = "\xC3\xBC";           // ü
    const std::string four_bytes = "\xF0\x9F\x93\xA1";  // 📡
    const struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"short", "Saved <b>broker-1</b>", "Saved <b>broker-1</b>"},
        {"empty", "", ""},
        {"exactly the bound", std::string(kPageDialogMaxChars, 'x'), std::string(kPageDialogMaxChars, 'x')},
        {"one more", std::string(kPageDialogMaxChars + 1, 'x'), std::string(kPageDialogMaxChars, 'x') + "…"},
        {"a megabyte", std::string(1 << 20, 'x'), std::string(kPageDialogMaxChars, 'x') + "…"},
        {"two-byte characters",
         [&] {
             std::string t;
             for (std::size_t i = 0; i < kPageDialogMaxChars + 5; ++i) t += two_bytes;
             return t;
         }(),
         [&] {
             std::string t;
             for (std::size_t i = 0; i < kPageDialogMaxChars; ++i) t += two_bytes;
             return t + "…";
         }()},
        {"a cut that would split a character", std::string(kPageDialogMaxChars - 1, 'x') + four_bytes + four_bytes,
         std::string(kPageDialogMaxChars - 1, 'x') + four_bytes + "…"},
        {"invalid bytes",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lines", std::string(kPageDialogMaxChars, '\n') + "tail", std::string(kPageDialogMaxChars, '\n') + "…"},
    };
    for (const Case& c : cases) {
        const std::string shown = page_dialog_text(c.text);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_TRUE(platform::utf8::is_valid(shown)) << c.name;
        EXPECT_LE(scalar_values(shown), kPageDialogMaxChars + 1) << c.name;
    }
}

TEST(PageDialogRun, TheThirdDialogSoonAfterTheOnesBeforeOffersTheStop) {
    constexpr std::int64_t t0 = 1'000'000'000;
    constexpr std::int64_t soon = kPageDialogRunGapUs;
    const struct Case {
        const char* name;
        // Each dialog: when it came after the answer to the one before, and
        // whether it offers the stop.
        std::vector<std::pair<std::int64_t, bool>> dialogs;
    } cases[] = {
        {"one after the other", {{0, false}, {0, false}, {0, true}, {0, true}}},
        {"at the bound", {{0, false}, {soon, false}, {soon, true}}},
        {"a pause starts anew", {{0, false}, {0, false}, {soon + 1, false}, {0, false}, {0, true}}},
        {"slow ones never", {{0, false}, {soon + 1, false}, {soon + 1, false}, {soon * 10, false}}},
    };
    for (const Case& c : cases) {
        PageDialogRun run;
        std::int64_t now = t0;
        int number = 0;
        for (const auto& [after, offers] : c.dialogs) {
            now += after;
            EXPECT_EQ(run.dialog_shown(now), offers) << c.name << ", dialog " << ++number;
            now += 500'000;  // the user reads and answers
            run.dialog_answered(now);
        }
    }
    // A new document's dialogs start a run of their own.
    PageDialogRun run;
    run.dialog_shown(t0);
    run.dialog_answered(t0);
    run.dialog_shown(t0);
    run.dialog_answered(t0);
    run.reset();
    EXPECT_FALSE(run.dialog_shown(t0));
}

}  // namespace
