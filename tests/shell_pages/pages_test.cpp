// Renders each shell page in every language and checks what reaches the HTML.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <string>

#include "platform/core/html_escape.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "src/shell_pages/loading_page.h"
#include "src/shell_pages/recovery_page.h"
#include "src/shell_pages/script_safe_json.h"
#include "src/shell_pages/startup_failure_page.h"
#include "src/texts/text_table.h"
#include "tests/support/files.h"
#include "tests/support/locales.h"

namespace {

using namespace lumovane;
namespace json = platform::json;

// Holds a closing script tag, an element, an ampersand and both kinds of quote, so it would break
// out of a script, an element or an attribute. The word "bold" is there to be searched for: if it
// turns up outside the script object, the text leaked into markup.
const std::string kHostile = "</script><b>bold</b> & 'quoted' \"x\"";

// A text that does not parse records a failure but does not stop the test; the caller goes on with
// a default Value, and its later comparisons fail too instead of reading a missing result.
json::Value parse_json(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? std::move(value).value() : json::Value();
}

// Reads the table from the source tree while the test runs, so the expected texts follow every
// edit of texts.json. For "startup_error" the path ends in /pages/startup_error/texts.json.
json::Value load_texts(const std::string& page) {
    return parse_json(test_support::read_file(std::string(LUMOVANE_SOURCE_DIR) + "/pages/" + page + "/texts.json"));
}

// A member as compact JSON text, "null" when absent.
std::string json_of(const json::Value& object, std::string_view key) {
    return json::write_compact(object.get(key));
}

// Looks the text up by language code, then by key. A missing or non-string entry must be reported
// here, because the empty string given back would satisfy contains() in any page.
std::string text_of(const json::Value& table, Locale locale, const char* key) {
    const std::string* text = table.get(locale_name(locale)).get(key).as_string();
    EXPECT_NE(text, nullptr) << key;
    return text ? *text : std::string();
}

// The object written as `const failure = ...;` in the page script.
std::string failure_source(const std::string& body) {
    const std::string marker = "const failure = ";
    // Without the marker the result is empty. Callers that parse it then record a failure, and
    // own_markup leaves the page whole.
    const size_t start = body.find(marker);
    if (start == std::string::npos) return {};
    // The first semicolon followed by a real line break ends the object. JSON writes a line break
    // inside a string as a backslash and an n, so no message or log line can end the search early.
    const size_t end = body.find(";\n", start);
    // The marker is 16 characters long: found at 100 with the end at 150, the object is the 34
    // characters from 116 on.
    return body.substr(start + marker.size(), end - start - marker.size());
}

// The page without the failure object: everything the program wrote itself.
std::string own_markup(const std::string& body) {
    std::string out = body;
    const std::string source = failure_source(body);
    // The source was cut out of this same body, so the search always finds it. Only the object
    // goes; the rest of the script stays and is still checked.
    if (!source.empty()) out.erase(out.find(source), source.size());
    return out;
}

// An absent header gives an empty string, which fails the caller's comparison rather than
// dereferencing a null pointer.
std::string content_type(const platform::HttpResponse& response) {
    const std::string* value = response.header("Content-Type");
    return value != nullptr ? *value : std::string();
}

// An empty needle is found in every page, so expected texts must not be empty for this check to
// mean anything.
bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Looks for a brace pair with nothing but digits between, such as {0} or {12}. The braces of style
// rules and scripts do not count, so whole pages can be searched.
bool has_placeholder(const std::string& body) {
    for (size_t at = body.find('{'); at != std::string::npos; at = body.find('{', at + 1)) {
        // For "{12}" at position 0, end moves from 1 to 3, where the closing brace stands. The
        // cast is needed because isdigit is undefined for negative values, which the bytes of
        // UTF-8 text can be in a signed char.
        size_t end = at + 1;
        while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
        // At least one digit is required, so the empty pair {} is not taken for a placeholder.
        if (end > at + 1 && end < body.size() && body[end] == '}') return true;
    }
    return false;
}

// Counts matches that do not overlap, as each search starts behind the last match. The needle must
// not be empty, or the search would never move on.
size_t count_of(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Checks shared by every page of the main window.
void expect_shell_page(const platform::HttpResponse& response, Locale locale) {
    // These are all EXPECT checks, so one run lists everything wrong with a page. The caller's
    // SCOPED_TRACE tells which language it was.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(content_type(response), "text/html; charset=utf-8");
    const std::string& body = response.body;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. Anything before the doctype could put a browser into quirks mode.
    EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_TRUE(contains(body, "<html lang=\"" + std::string(locale_name(locale)) + "\">"));
    EXPECT_FALSE(has_placeholder(body)) << "unfilled placeholder";
    // Parts are composed in by names between @ signs. "_style@" catches the end of any style
    // part's name, and the other two are script parts.
    EXPECT_FALSE(contains(body, "_style@") || contains(body, "@invoke_desktop@") || contains(body, "@error_text@"))
        << "uncomposed part";
    EXPECT_TRUE(contains(body, "color-scheme: light dark"));
    EXPECT_TRUE(contains(body, "prefers-color-scheme: dark"));
    EXPECT_TRUE(contains(body, ".desktop-window-chrome { height: 0px; }"));
    // Offline first: nothing is loaded from anywhere else.
    const std::string own = own_markup(body);
    // The failure object is left out of this search because outside text may rightly hold an
    // address, such as the server URL on the recovery page. In the page's own markup and script
    // even a plain "http:" is refused.
    for (const char* external : {"src=", "href=", "url(", "@import", "http:", "https:"})
        EXPECT_FALSE(contains(own, external)) << external;
}

void expect_not_found_for_other_webviews(
    const std::function<platform::HttpResponse(std::string_view)>& serve) {
    // The label must match "main" exactly: another window, a capital letter, a trailing blank and
    // an empty label all get the 404, and its plain text body gives away nothing of the page.
    for (const char* label : {"tray-panel", "desktop-updater", "Main", "main ", ""}) {
        const platform::HttpResponse response = serve(label);
        EXPECT_EQ(response.status, 404) << label;
        EXPECT_EQ(response.body, "Not found");
        EXPECT_EQ(content_type(response), "text/plain; charset=utf-8");
    }
}

// The page's script object, which the page writes sorted and compact.
json::Value script_object(const std::string& body) {
    // Writing the parsed object again must give the very bytes on the page, so a difference in
    // spacing or escaping shows here even when the values are equal.
    const std::string source = failure_source(body);
    const json::Value object = parse_json(source);
    EXPECT_EQ(source, script_safe_json(object)) << "sorted, compact";
    return object;
}

// The start-up failure page's title, heading, introduction and hint (the
// texts of `keys`, in that order) and its log heading, as `h` escapes them.
void expect_startup_error_headings(const std::string& body, const std::function<std::string(const char*)>& h,
                                   const std::array<const char*, 4>& keys) {
    // Each text is looked for together with its tags. The text alone could also be found in the
    // script object or in another sentence, and the check would pass without the element being
    // filled.
    EXPECT_TRUE(contains(body, "<title>" + h(keys[0]) + "</title>"));
    EXPECT_TRUE(contains(body, "<h1>" + h(keys[1]) + "</h1>"));
    EXPECT_TRUE(contains(body, "<p>" + h(keys[2]) + "</p>"));
    EXPECT_TRUE(contains(body, "<p class=\"hint\">" + h(keys[3]) + "</p>"));
    EXPECT_TRUE(contains(body, "<h2 id=\"desktop-log-title\">" + h("logHeading") + "</h2>"));
}

TEST(StartupLoadingPageTest, EveryLanguage) {
    // The table is loaded once and the expected texts are escaped the way markup needs, so a text
    // with a character that html_escape changes is still compared correctly.
    const json::Value texts = load_texts("startup_loading");
    for (const Locale locale : test_support::kAllLocales) {
        SCOPED_TRACE(locale_name(locale));
        const platform::HttpResponse page = serve_startup_protocol("main", locale);
        expect_shell_page(page, locale);
        EXPECT_TRUE(contains(page.body, "<title>" + platform::html_escape(text_of(texts, locale, "title")) + "</title>"));
        EXPECT_TRUE(contains(page.body, "<span>" + platform::html_escape(text_of(texts, locale, "status")) + "</span>"));
        EXPECT_TRUE(contains(page.body, "padding-block-start: 0px;"));
        // This page has no script and so no failure object, which means the search for outside
        // references in expect_shell_page covered the whole body.
        EXPECT_FALSE(contains(page.body, "<script"));
    }
}

TEST(StartupLoadingPageTest, TextsAndFallback) {
    // These texts are spelled out here instead of being read from the table, so a mistake in the
    // table, or in how the test reads it, cannot hide on both sides of the comparison.
    const std::string ja = serve_startup_protocol("main", Locale::Ja).body;
    EXPECT_TRUE(contains(ja, "<title>Lumovane を起動しています</title>"));
    EXPECT_TRUE(contains(ja, "接続ワークスペースを準備しています…"));
    EXPECT_TRUE(contains(serve_startup_protocol("main", Locale::Fr).body,
                         "Préparation de l\u2019espace de travail des connexions\u2026"));
    expect_not_found_for_other_webviews(
        [](std::string_view label) { return serve_startup_protocol(label, Locale::En); });
}

TEST(StartupErrorPageTest, EveryLanguageAndRecoveryKind) {
    const json::Value texts = load_texts("startup_error");
    // The empty optional is a failed start without data recovery. The other two kinds both show
    // the recovery section and differ in the explanation they give.
    const std::optional<StartupErrorRecovery> kinds[] = {
        std::nullopt, StartupErrorRecovery::CredentialKeyUnusable,
        StartupErrorRecovery::RuntimeRequested};
    const std::vector<std::string> log = {"[2024-01-01][10:00:00][x][INFO] started", "second"};
    for (const Locale locale : test_support::kAllLocales) {
        for (const auto& kind : kinds) {
            // The trace shows -1 for a failure without a recovery kind, and the number of the enum
            // value otherwise.
            SCOPED_TRACE(std::string(locale_name(locale)) + " kind " +
                         std::to_string(kind ? static_cast<int>(*kind) : -1));
            const auto page = render_startup_error_page(
                "main", locale, StartupErrorPageFailure{"runtime exited", kind}, log);
            expect_shell_page(page, locale);
            const std::string& body = page.body;
            // Two forms of the same text are needed: t gives it plain, to compare with JSON
            // strings in the script object, and h gives it escaped, to compare with markup.
            auto t = [&](const char* key) { return text_of(texts, locale, key); };
            auto h = [&](const char* key) { return platform::html_escape(t(key)); };
            expect_startup_error_headings(body, h, {"title", "heading", "intro", "hint"});
            // An empty message counts as false in the script's || and so gives way to the
            // localized fallback text.
            EXPECT_TRUE(contains(body, "failure.message || failure.fallbackMessage;"));

            const json::Value failure = script_object(body);
            // The nine are message, logTail, credentialRecovery and the six texts in the loop
            // below. A new member must be added to this number and given a check of its own.
            EXPECT_EQ(failure.size(), 9u);
            EXPECT_EQ(json_of(failure, "message"), R"("runtime exited")");
            EXPECT_EQ(json_of(failure, "logTail"), R"(["[2024-01-01][10:00:00][x][INFO] started","second"])");
            // The script only learns whether there is a recovery section, not which kind; the kind
            // shows in the explanation the markup carries.
            EXPECT_EQ(json_of(failure, "credentialRecovery"), kind ? "true" : "false");
            for (const char* key :
                 {"bridgeUnavailable", "confirmation", "failed", "fallbackMessage", "logUnavailable", "working"})
                EXPECT_EQ(json_of(failure, key), json::quoted(t(key))) << key;

            // A failed start offers no start again.
            EXPECT_FALSE(contains(body, "<div class=\"restart\">"));
            // The closing > makes this match the button itself. A selector in the script would
            // have a bracket after the quote.
            EXPECT_FALSE(contains(body, "data-action=\"restart-runtime\">"));
            EXPECT_FALSE(contains(body, std::string(kRestartRuntimeCommand)));
            const bool section = contains(body, "<section class=\"recovery\"");
            EXPECT_EQ(section, kind.has_value());
            // Without a recovery kind the page must hold neither the reset command nor the
            // function that sends commands, so it is left with no way to ask for a reset.
            EXPECT_EQ(contains(body, "desktop_archive_and_reset_data"), kind.has_value());
            EXPECT_EQ(contains(body, "function invokeDesktop(command, args)"), kind.has_value());
            // An empty optional is unequal to every kind, so without recovery both explanations
            // are expected to be absent.
            EXPECT_EQ(contains(body, h("explanationCredentialKeyUnusable")),
                      kind == StartupErrorRecovery::CredentialKeyUnusable);
            EXPECT_EQ(contains(body, h("explanationRuntimeRequested")),
                      kind == StartupErrorRecovery::RuntimeRequested);
            if (kind) {
                EXPECT_TRUE(contains(body, "<h2 id=\"credential-recovery-title\">" +
                                               h("sectionHeading") + "</h2>"));
                EXPECT_TRUE(contains(body, "<span>" + h("confirmationLabel") + "</span>"));
                // The button must arrive disabled; ticking the confirmation is what enables it.
                EXPECT_TRUE(contains(body, "data-action=\"archive-reset\" disabled>" +
                                               h("button") + "</button>"));
                EXPECT_TRUE(contains(body, "window.__lumovaneIpc"));
                // The shell defines no other channel for a page to fall back to.
                EXPECT_FALSE(contains(body, "lumovaneDesktop"));
            }
        }
    }
}

// A ready runtime that stopped by itself: the page says the service stopped,
// in every language, and its button starts the runtime again; the texts of a
// failed start and the reset are not shown.
TEST(StartupErrorPageTest, AStoppedRuntimeSaysSoAndOffersToStartItAgain) {
    const json::Value texts = load_texts("startup_error");
    const std::vector<std::string> log = {"[2024-01-01][10:00:00][x][ERROR] desktop runtime exited unexpectedly"};
    // The message has a semicolon and a line break, the two characters that end the object in
    // failure_source, and so also shows that the break is escaped on the page.
    const std::string message =
        "desktop runtime exited unexpectedly: exit status: 3; last output:\n[sidecar stderr] bye";
    for (const Locale locale : test_support::kAllLocales) {
        SCOPED_TRACE(locale_name(locale));
        // The third member marks the runtime as stopped. It comes without a recovery kind, which
        // is why the reset is expected to be absent below.
        const auto page =
            render_startup_error_page("main", locale, StartupErrorPageFailure{message, std::nullopt, true}, log);
        expect_shell_page(page, locale);
        const std::string& body = page.body;
        auto t = [&](const char* key) { return text_of(texts, locale, key); };
        auto h = [&](const char* key) { return platform::html_escape(t(key)); };
        expect_startup_error_headings(body, h, {"stoppedTitle", "stoppedHeading", "stoppedIntro", "stoppedHint"});
        // The restart block must follow the hint directly, so both are matched as one piece.
        EXPECT_TRUE(contains(body, "<p class=\"hint\">" + h("stoppedHint") + "</p><div class=\"restart\">"));
        EXPECT_TRUE(contains(
            body, "<button type=\"button\" data-action=\"restart-runtime\">" + h("restartButton") + "</button>"));
        EXPECT_TRUE(contains(body, "data-field=\"restart-status\" role=\"status\" aria-live=\"polite\""));
        // The brackets on both sides limit the match to a text that fills a whole element, so a
        // stopped text that merely contains the same words does not fail the test.
        for (const char* failed_start : {"title", "heading", "intro", "hint"})
            EXPECT_FALSE(contains(body, ">" + h(failed_start) + "<")) << failed_start;

        const json::Value failure = parse_json(failure_source(body));
        // Three more than the nine of a failed start, whose object has no runtimeStopped,
        // restartWorking or restartFailed.
        EXPECT_EQ(failure.size(), 12u);
        EXPECT_EQ(json_of(failure, "message"), json::quoted(message));
        EXPECT_EQ(json_of(failure, "runtimeStopped"), "true");
        EXPECT_EQ(json_of(failure, "credentialRecovery"), "false");
        for (const char* key : {"restartWorking", "restartFailed", "bridgeUnavailable"})
            EXPECT_EQ(json_of(failure, key), json::quoted(t(key))) << key;

        // The command is written into the script from the shared constant, so the page asks for
        // exactly the name the shell knows. The next check makes sure its placeholder is gone.
        EXPECT_TRUE(contains(body, "await invokeDesktop(\"" + std::string(kRestartRuntimeCommand) + "\")"));
        EXPECT_FALSE(contains(body, "@restart_command@"));
        EXPECT_FALSE(contains(body, "desktop_archive_and_reset_data"));
        EXPECT_FALSE(contains(body, "<section class=\"recovery\""));
        EXPECT_EQ(count_of(body, "</script>"), 1u);
    }
}

// The user's own files a start reads are named, as text, beside their
// labels; an unreadable settings file takes the hint's place with what to
// do about it, and a stopped runtime keeps its own hint.
TEST(StartupErrorPageTest, NamesTheSettingsFileAndTheLogFolder) {
    const json::Value texts = load_texts("startup_error");
    // The angle brackets in the file name are deliberate: if the path were written into the
    // markup, they would show up there unchanged.
    const StartupErrorPlaces places{"/home/u/.local/share/com.lumovane.desktop/<desktop-runtime>.json", false,
                                    "/home/u/.local/share/com.lumovane.desktop/logs"};
    // The last case sets both flags to fix their order: a stopped runtime wins over an unreadable
    // settings file and keeps stoppedHint.
    const struct {
        const char* name;
        bool unreadable;
        bool stopped;
        const char* hint;
    } cases[] = {
        {"readable", false, false, "hint"},
        {"unreadable", true, false, "settingsHint"},
        {"stopped", true, true, "stoppedHint"},
    };
    for (const Locale locale : test_support::kAllLocales) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale_name(locale)) + " " + c.name);
            // Works on a copy, so the flag of one case does not carry over to the next.
            StartupErrorPlaces shown = places;
            shown.settings_unreadable = c.unreadable;
            const auto page = render_startup_error_page(
                "main", locale, StartupErrorPageFailure{"EOF while parsing", std::nullopt, c.stopped}, {}, shown);
            auto t = [&](const char* key) { return text_of(texts, locale, key); };
            EXPECT_TRUE(contains(page.body, "<p class=\"hint\">" + t(c.hint) + "</p>"));
            // The path reaches the page only inside the script-safe object.
            EXPECT_FALSE(contains(page.body, "<desktop-runtime>"));
            const json::Value failure = parse_json(failure_source(page.body));
            // The expected text is built by hand, which fixes the order of the list as well: the
            // settings file first, then the log folder. Parsing has already undone the script-safe
            // escapes, so the path compares in its plain form.
            EXPECT_EQ(json_of(failure, "places"),
                      "[{\"label\":" + json::quoted(t("settingsFileLabel")) + ",\"path\":" +
                          json::quoted(places.settings_file) + "},{\"label\":" + json::quoted(t("logFolderLabel")) +
                          ",\"path\":" + json::quoted(places.log_folder) + "}]");
        }
    }
}

// A fault outside Lumovane that the user mends gets its own hint in the
// page's language, in the place of the advice to open Lumovane again; the
// message stays as logged. An unwritable folder is named in place of the
// settings file and the log folder, which lie inside it; a stopped runtime
// keeps its own hint whatever the advice.
TEST(StartupErrorPageTest, AdviceGivesItsOwnHintInEveryLanguage) {
    const json::Value texts = load_texts("startup_error");
    using A = StartupErrorAdvice;
    const std::string message = "OS credential store is locked, so the Lumovane credential key cannot be read";
    // The members are filled by position: settings file, its unreadable flag, log folder,
    // unwritable data folder, unwritable web folder. Only the data folder has angle brackets,
    // which the check for leaked markup below looks for.
    const StartupErrorPlaces places{"/home/u/.local/share/com.lumovane.desktop/desktop-runtime.json", false,
                                    "/home/u/.local/share/com.lumovane.desktop/logs",
                                    "/home/u/.local/share/<com.lumovane.desktop>",
                                    "/home/u/.local/share/com.lumovane.desktop.webview"};
    auto place = [](const std::string& label, const std::string& path) {
        return "{\"label\":" + json::quoted(label) + ",\"path\":" + json::quoted(path) + "}";
    };
    // Both unwritable folders are set in nearly every case, even where folders_named is false.
    // This shows that the advice decides whether they are named, not their mere presence. "advice
    // over settings" puts the advice before an unreadable settings file, and "stopped runtime"
    // puts the stop before the advice.
    const struct {
        const char* name;
        A advice;
        bool stopped;
        bool settings_unreadable;
        bool web_folder;  // whether the web engine's folder could not be written either
        const char* hint;
        bool folders_named;
    } cases[] = {
        {"open again", A::OpenAgain, false, false, true, "hint", false},
        {"no keyring service", A::StartKeyringService, false, false, true, "keyringServiceHint", false},
        {"no keyring yet", A::CreateKeyring, false, false, true, "keyringCreateHint", false},
        {"locked keyring", A::UnlockKeyring, false, false, true, "keyringUnlockHint", false},
        {"unwritable folders", A::MakeFolderWritable, false, false, true, "folderHint", true},
        {"unwritable data folder only", A::MakeFolderWritable, false, false, false, "folderHint", true},
        {"advice over settings", A::UnlockKeyring, false, true, true, "keyringUnlockHint", false},
        {"stopped runtime", A::MakeFolderWritable, true, false, true, "stoppedHint", false},
    };
    for (const Locale locale : test_support::kAllLocales) {
        auto t = [&](const char* key) { return text_of(texts, locale, key); };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale_name(locale)) + " " + c.name);
            StartupErrorPlaces shown = places;
            shown.settings_unreadable = c.settings_unreadable;
            // An empty path stands for a web folder that could be written; the page must then
            // leave out its entry instead of showing a label without a path.
            if (!c.web_folder) shown.unwritable_web_folder.clear();
            const auto page = render_startup_error_page(
                "main", locale, StartupErrorPageFailure{message, std::nullopt, c.stopped, c.advice}, {}, shown);
            EXPECT_TRUE(contains(page.body, "<p class=\"hint\">" + platform::html_escape(t(c.hint)) + "</p>"));
            // Every language needs a translation of its own here; a row copied from English would
            // pass all the other checks.
            if (locale != Locale::En) {
                EXPECT_NE(t(c.hint), text_of(texts, Locale::En, c.hint));
            }
            EXPECT_FALSE(contains(page.body, "<com.lumovane.desktop>"));
            const json::Value failure = parse_json(failure_source(page.body));
            EXPECT_EQ(json_of(failure, "message"), json::quoted(message));
            // With folders named, the data folder comes first and the web folder follows only if
            // its path is set, so "unwritable data folder only" expects a list of one. Otherwise
            // the settings file and the log folder are expected, in that order.
            std::string named;
            if (c.folders_named) {
                named = place(t("dataFolderLabel"), places.unwritable_data_folder);
                if (c.web_folder) named += "," + place(t("webDataFolderLabel"), places.unwritable_web_folder);
            } else {
                named = place(t("settingsFileLabel"), places.settings_file) + "," +
                        place(t("logFolderLabel"), places.log_folder);
            }
            EXPECT_EQ(json_of(failure, "places"), "[" + named + "]");
        }
    }
}

TEST(StartupErrorPageTest, DefaultMessageIsLocalized) {
    const json::Value texts = load_texts("startup_error");
    for (const Locale locale : test_support::kAllLocales) {
        const std::string localized = text_of(texts, locale, "defaultMessage");
        // No failure at all and a failure with the English default message must look the same:
        // both show the default in the page's language.
        const std::optional<StartupErrorPageFailure> failures[] = {
            std::nullopt, StartupErrorPageFailure{"Desktop startup failed.", std::nullopt}};
        for (const auto& failure : failures) {
            const auto page = render_startup_error_page("main", locale, failure, {});
            const json::Value object = parse_json(failure_source(page.body));
            EXPECT_EQ(json_of(object, "message"), json::quoted(localized));
            EXPECT_EQ(json_of(object, "credentialRecovery"), "false");
            // An empty log is still written, as an empty list, so the script can rely on the
            // member being there.
            EXPECT_EQ(json_of(object, "logTail"), "[]");
        }
        // The trailing blank makes this a different message, which must come through untouched.
        // Only an exact match is translated, so real error texts are never replaced.
        const auto other = render_startup_error_page(
            "main", locale, StartupErrorPageFailure{"Desktop startup failed. ", std::nullopt}, {});
        EXPECT_EQ(json_of(parse_json(failure_source(other.body)), "message"), R"("Desktop startup failed. ")");
    }
    // Ties the English row to the literal used above; changing only one of them would end the
    // translation of the default message.
    EXPECT_EQ(text_of(texts, Locale::En, "defaultMessage"), "Desktop startup failed.");
}

// The same text goes in as the message and as a log line, because both come from outside and reach
// the page through the one object.
TEST(StartupErrorPageTest, OutsideTextStaysInsideTheScriptObject) {
    const std::vector<std::string> log = {kHostile, "plain"};
    const auto page = render_startup_error_page(
        "main", Locale::En, StartupErrorPageFailure{kHostile, StartupErrorRecovery::RuntimeRequested}, log);
    EXPECT_FALSE(contains(page.body, "</script><b>"));
    EXPECT_FALSE(contains(own_markup(page.body), "bold"));
    const json::Value object = parse_json(failure_source(page.body));
    // Parsing undoes the escapes, so equality proves that the text arrived whole and was not cut
    // or filtered to make it fit.
    EXPECT_EQ(json_of(object, "message"), json::quoted(kHostile));
    EXPECT_EQ(json::write_compact(object.get("logTail").element(0)), json::quoted(kHostile));
    // The script element closes exactly once: after the page's own script.
    EXPECT_EQ(count_of(page.body, "</script>"), 1u);
    expect_not_found_for_other_webviews(
        [](std::string_view label) { return render_startup_error_page(label, Locale::En, std::nullopt, {}); });
}

TEST(RecoveryPageTest, EveryLanguage) {
    const json::Value texts = load_texts("remote_recovery");
    // The members are the server's name, its address and the message, in that order. The address
    // is also what makes expect_shell_page search the page without its object.
    const RecoveryPageContext context{"Office broker", "https://mqtt.example.com", "timed out"};
    for (const Locale locale : test_support::kAllLocales) {
        SCOPED_TRACE(locale_name(locale));
        const auto page = serve_recovery_protocol("main", locale, context);
        expect_shell_page(page, locale);
        const std::string& body = page.body;
        auto t = [&](const char* key) { return text_of(texts, locale, key); };
        auto h = [&](const char* key) { return platform::html_escape(t(key)); };
        // The title and the URL label are fixed words, the same in every language, so they are not
        // looked up in the table.
        EXPECT_TRUE(contains(body, "<title>Lumovane Remote Runtime</title>"));
        EXPECT_TRUE(contains(body, "<h1>" + h("heading") + "</h1>"));
        EXPECT_TRUE(contains(body, "<p>" + h("intro") + "</p>"));
        EXPECT_TRUE(contains(body, "<dt>" + h("serverLabel") + "</dt>"));
        EXPECT_TRUE(contains(body, "<dt>URL</dt>"));
        EXPECT_TRUE(contains(body, "data-action=\"retry\">" + h("retryButton") + "</button>"));
        EXPECT_TRUE(contains(body, "data-action=\"local\">" + h("localButton") + "</button>"));
        EXPECT_TRUE(contains(body, "data-action=\"settings\">" + h("settingsButton") + "</button>"));
        EXPECT_TRUE(contains(body, ">" + h("initialStatus") + "</p>"));
        EXPECT_TRUE(contains(body, "failure.message || failure.unavailableMessage;"));
        EXPECT_TRUE(contains(body, "const bridgeUnavailableText = failure.bridgeUnavailable;"));
        EXPECT_TRUE(contains(body, "const actionFailedText = failure.actionFailed;"));
        // Only the retry passes updateError, so a refused retry replaces the error shown on the
        // page, while the other two actions leave it as it was.
        EXPECT_TRUE(contains(body, "run(\"desktop_runtime_retry_remote\", failure.retryBusy, { updateError: true })"));
        EXPECT_TRUE(contains(body, "run(\"desktop_runtime_use_local_now\", failure.localBusy)"));
        EXPECT_TRUE(contains(body, "run(\"desktop_runtime_open_local_settings_modal\", failure.settingsBusy)"));
        const json::Value failure = script_object(body);
        // Three values come from the context and six are texts from the table, which makes nine.
        EXPECT_EQ(failure.size(), 9u);
        EXPECT_EQ(json_of(failure, "message"), R"("timed out")");
        EXPECT_EQ(json_of(failure, "serverName"), R"("Office broker")");
        EXPECT_EQ(json_of(failure, "serverUrl"), R"("https://mqtt.example.com")");
        for (const char* key :
             {"actionFailed", "bridgeUnavailable", "localBusy", "retryBusy", "settingsBusy", "unavailableMessage"})
            EXPECT_EQ(json_of(failure, key), json::quoted(t(key))) << key;
    }
}

TEST(RecoveryPageTest, ContextFallbacksAndOutsideText) {
    const json::Value texts = load_texts("remote_recovery");
    const auto shown = [](const platform::HttpResponse& page) {
        return parse_json(failure_source(page.body));
    };
    for (const Locale locale : test_support::kAllLocales) {
        // Without a context the page still fills each field: a fixed server name, an empty address
        // and a localized message that nothing is configured.
        const json::Value none = shown(serve_recovery_protocol("main", locale, std::nullopt));
        EXPECT_EQ(json_of(none, "serverName"), R"("Remote Runtime")");
        EXPECT_EQ(json_of(none, "serverUrl"), R"("")");
        EXPECT_EQ(json_of(none, "message"), json::quoted(text_of(texts, locale, "notConfiguredMessage")));

        // A configured server keeps its own name and address, and the message becomes that it is
        // unavailable. Without a server the message is the same one the page shows without a
        // context.
        const RecoveryPageContext configured =
            fallback_recovery_context(RecoveryServer{"Lab", "http://10.0.0.2:4000"}, locale);
        EXPECT_EQ(configured.name, "Lab");
        EXPECT_EQ(configured.base_url, "http://10.0.0.2:4000");
        EXPECT_EQ(configured.message, text_of(texts, locale, "unavailableMessage"));
        EXPECT_EQ(fallback_recovery_context(std::nullopt, locale).message,
                  text_of(texts, locale, "notConfiguredMessage"));
    }
    EXPECT_EQ(remote_not_configured_message(Locale::En), "Remote Runtime is not configured.");

    // Where the server sent the window: the origin in the page's own words.
    for (const Locale locale : test_support::kAllLocales) {
        // The message is a sentence with {0} where the origin goes. The origin must be in it and
        // the placeholder gone.
        const std::string sent = remote_sent_away_message(locale, "https://sso.example.com");
        EXPECT_NE(sent.find("https://sso.example.com"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("{0}"), std::string::npos) << sent;
        // The origin is the same in both messages, so a difference can only come from the sentence
        // being translated.
        if (locale != Locale::En) {
            EXPECT_NE(sent, remote_sent_away_message(Locale::En, "https://sso.example.com"));
        }
    }

    const auto page = serve_recovery_protocol("main", Locale::En, RecoveryPageContext{kHostile, kHostile, kHostile});
    EXPECT_FALSE(contains(page.body, "</script><b>"));
    EXPECT_FALSE(contains(own_markup(page.body), "bold"));
    const json::Value object = shown(page);
    for (const char* key : {"message", "serverName", "serverUrl"})
        EXPECT_EQ(json_of(object, key), json::quoted(kHostile));
    expect_not_found_for_other_webviews(
        [](std::string_view label) { return serve_recovery_protocol(label, Locale::En, std::nullopt); });
}

// The tables hold plain texts: no markup, and none of the characters that a
// script string would have to escape.
TEST(PageTextTablesTest, TextsAreSafeAsMarkupAndScriptStrings) {
    // Tables of pages that no test here renders are checked too, since their texts have to keep
    // the same rule.
    for (const char* page : {"startup_loading", "startup_error", "remote_recovery", "software_update", "tray_panel",
                             "shared_messages"}) {
        const json::Value texts = load_texts(page);
        // The number of rows must equal the number of languages. As each code is then looked up, a
        // missing language and a surplus one are both caught.
        ASSERT_EQ(texts.size(), kPageLocaleCodes.size()) << page;
        for (const auto& code : kPageLocaleCodes) {
            const json::Value::Object* row = texts.get(code).as_object();
            // This check and the one for strings below must be ASSERTs, because the pointer is
            // dereferenced right after and a null one would end the whole test program.
            ASSERT_NE(row, nullptr) << page << " " << code;
            for (const json::Member& member : *row) {
                const std::string& key = member.key;
                ASSERT_TRUE(member.value.is_string()) << page << " " << code << " " << key;
                const std::string& text = *member.value.as_string();
                // The single quote is not in the set, so texts may hold one; that is why the page
                // tests still compare markup through html_escape.
                EXPECT_EQ(text.find_first_of("<>&\"\\\n"), std::string::npos)
                    << page << " " << code << " " << key;
                // An empty text would also make the contains() checks of the page tests pass
                // without proving anything.
                EXPECT_FALSE(text.empty());
            }
        }
    }
}

}  // namespace
