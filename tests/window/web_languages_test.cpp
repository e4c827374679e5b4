// The web view's languages: POSIX locale names as BCP 47 tags, which
// environment variable names the process locale, and the stored locale's
// precedence over it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "src/window/web_languages.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

// Each name is taken apart into language, territory, codeset and modifier. The codeset is dropped
// and letter case is normalised, so DE_de becomes de-DE. A script modifier goes between language
// and territory: sr_RS.UTF-8@latin gives sr-Latn-RS. The valencia modifier goes last as a variant,
// while euro and iqtelif leave no trace. A name without a usable language gives en-US, not an
// empty tag.
TEST(WebLanguages, PosixLocaleNamesAsTags) {
    const struct {
        const char* name;
        const char* tag;
    } cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"pt_BR", "pt-BR"},
        {"en_US.ISO-8859-1", "en-US"},
        {"ja_JP.eucJP", "ja-JP"},
        {"fr", "fr"},
        {"ast_ES.UTF-8", "ast-ES"},
        {"es_419.UTF-8", "es-419"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"sr_RS.UTF-8@latin", "sr-Latn-RS"},
        {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
        {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
        {"de_DE@euro", "de-DE"},
        {"tt_RU@iqtelif", "tt-RU"},
        {"DE_de", "de-DE"},
        {"en-GB", "en-GB"},
        {"zh_TW.Big5", "zh-TW"},
        // A territory that is none is dropped; the language stays.
        {"de_Deutschland", "de"},
        {"de_", "de"},
        // No language of their own, or no locale name at all.
        {"C", "en-US"},
        {"C.UTF-8", "en-US"},
        {"C.utf8", "en-US"},
        {"POSIX", "en-US"},
        {"", "en-US"},
        {"c", "en-US"},
        {"english", "en-US"},
        {"_DE", "en-US"},
        {"/usr/share/locale/de", "en-US"},
        {"d\xc3\xa9_FR", "en-US"},
    };
    // The brackets keep the empty name visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(bcp47_from_posix_locale(c.name), c.tag) << "[" << c.name << "]";
}

TEST(WebLanguages, TheProcessLocaleIsTheFirstOfLcAllLcMessagesAndLang) {
    using Environment = std::map<std::string, std::string>;
    // The C.UTF-8 row shows that LC_ALL wins even when it names no language and the other two
    // variables do. With nothing usable set, the result is an empty string, which
    // bcp47_from_posix_locale turns into en-US.
    const struct {
        Environment environment;
        const char* locale;
    } cases[] = {
        {{}, ""},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "fr_FR.UTF-8"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, "C.UTF-8"},
        // Set but empty counts as unset.
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", ""}, {"LC_ALL", ""}}, "de_DE.UTF-8"},
        // Other categories say nothing about messages.
        {{{"LC_NUMERIC", "de_DE.UTF-8"}, {"LC_TIME", "fr_FR"}}, ""},
    };
    for (const auto& c : cases) {
        // Answers the way getenv does: null for an unset variable, a pointer to "" for one that is
        // set but empty. The pointer refers to the string inside the row's map, so it stays valid
        // for the whole call.
        const auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(process_message_locale(lookup), c.locale) << c.locale;
    }
}

// A stored locale gives its own tag and the process locale is ignored: PtBr with de_DE.UTF-8 gives
// pt-BR. A stored En gives en, not the en-US of the fallback, so the two can be told apart.
// Without a stored locale the process locale is converted as in the first test.
TEST(WebLanguages, TheStoredLocaleComesFirst) {
    const struct {
        std::optional<Locale> stored;
        const char* process;
        const char* tag;
    } cases[] = {
        {Locale::De, "C.UTF-8", "de"}, {Locale::PtBr, "de_DE.UTF-8", "pt-BR"}, {Locale::En, "fr_FR.UTF-8", "en"},
        {Locale::Zh, "", "zh"},        {std::nullopt, "C.UTF-8", "en-US"},     {std::nullopt, "pt_BR.UTF-8", "pt-BR"},
        {std::nullopt, "", "en-US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web_view_languages(c.stored, c.process), std::vector<std::string>{c.tag}) << c.process;
}

// A picked locale decides while the settings file reads; otherwise the
// locale of the environment.
TEST(WebLanguages, FromTheSettingsFileAndTheEnvironment) {
    // The settings are read and written under XDG_DATA_HOME, so pointing it into a temporary
    // folder keeps the test away from the user's own file. The steps below build on each other:
    // each one starts from the file and environment left by the one before.
    const test_support::TempDir temp;
    const fs::path root = temp.path() / "data";
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::unsetenv("LC_ALL");
    ::setenv("LC_MESSAGES", "", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    // Nothing has been saved yet, and the empty LC_MESSAGES is passed over, so LANG decides:
    // C.UTF-8 gives en-US.
    EXPECT_EQ(picked_locale_setting(), std::nullopt);
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"en-US"});
    ::setenv("LC_ALL", "es_MX.UTF-8", 1);
    // The environment is read again on every call, so the new LC_ALL counts at once. It stays set
    // to the end of the test, which makes es-MX the sign that no pick was found.
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"es-MX"});

    // Another save writes the default locale, which nobody picked.
    ASSERT_TRUE(set_tray_visible_setting(true).ok());
    EXPECT_EQ(picked_locale_setting(), std::nullopt);
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"es-MX"});

    // From here on a pick exists and has to beat es_MX.UTF-8 in LC_ALL.
    ASSERT_TRUE(set_locale_setting("de").ok());
    EXPECT_EQ(picked_locale_setting(), Locale::De);
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"de"});
    // The short code pt selects the locale whose web tag is pt-BR.
    ASSERT_TRUE(set_locale_setting("pt").ok());
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"pt-BR"});
    ASSERT_TRUE(set_locale_setting("en").ok());
    // Saving an unrelated setting must carry the pick along; if it were lost, the next line would
    // see es-MX.
    ASSERT_TRUE(set_tray_visible_setting(false).ok());
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"en"}) << "a picked en stays";

    // The temporary stream is closed at the end of this statement, so the brace is on disk before
    // the next read. std::ofstream creates no folders, so the write relies on the earlier saves
    // having made this one.
    std::ofstream(root / "com.lumovane.desktop" / "desktop-runtime.json", std::ios::trunc) << "{";
    EXPECT_EQ(picked_locale_setting(), std::nullopt) << "a malformed file holds no pick";
    EXPECT_EQ(current_web_view_languages(), std::vector<std::string>{"es-MX"});
}

}  // namespace
}  // namespace lumovane
