/*
 * Pins how the settings text is read, how it is written, and which answers are derived from a
 * loaded config. Each read goes from JSON text through parse_desktop_runtime_config to either a
 * config or one message with line and column, and the tests check ok() before they touch the value
 * or the error. The write tests go the other way and compare complete texts, one of which is
 * shared with the read tests, so the defaults are held from both sides. The last groups cover
 * enumeration names and order, the compact answers for shell preferences and profile state, and
 * the mapping of locale tags. The tests share only constant tables and texts, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/settings/runtime_config.h"

// The reading rules with every error text and position, the
// write form byte for byte, and the answer records. The expected texts and
// positions of the table are those serde_json gives for the same Rust types
// (Deserialize derived, no attributes beyond the key names).

namespace lumovane {
namespace {

const char kDefaultFile[] =
    "{\n"
    "  \"active_profile\": \"local\",\n"
    "  \"remote_server\": null,\n"
    "  \"show_tray_icon\": false,\n"
    "  \"locale\": \"en\",\n"
    "  \"global_shortcut\": null,\n"
    "  \"updates\": {\n"
    "    \"auto_check_enabled\": true,\n"
    "    \"last_checked_at\": null,\n"
    "    \"last_check_status\": \"never_checked\",\n"
    "    \"last_error\": null,\n"
    "    \"ready_version\": null,\n"
    "    \"ready_release_date\": null,\n"
    "    \"ready_release_notes_url\": null,\n"
    "    \"ready_notes\": null,\n"
    "    \"last_notified_ready_version\": null\n"
    "  }\n"
    "}";

// One row of the read table. A row with an error must fail with exactly that message; a row
// without one only has to be accepted, and its resulting values are not compared. Rows that need
// their values verified belong in a test of their own.
struct ReadCase {
    // The loop reports failures of every row from the same source line, so the name is streamed
    // into the message to tell the rows apart.
    const char* name;
    // Built from a plain literal, so the text ends at the first zero byte. A row with a zero byte
    // inside would need a string constructed with an explicit length.
    std::string text;
    // The line and column are part of the compared message, so adding or removing a single byte of
    // text before the error also means adjusting the number here.
    const char* error;  // "" when the text reads
};

const ReadCase kReadCases[] = {
    {"empty file", "", "EOF while parsing a value at line 1 column 0"},
    {"white space only", " \n\t\r ", "EOF while parsing a value at line 2 column 3"},
    {"empty object", "{}", "missing field `active_profile` at line 1 column 2"},
    {"active_profile only", "{\"active_profile\": \"local\"}", "missing field `show_tray_icon` at line 1 column 27"},
    {"missing locale", "{\"active_profile\": \"local\", \"show_tray_icon\": false}", "missing field `locale` at line 1 column 52"},
    {"missing updates", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\"}", "missing field `updates` at line 1 column 68"},
    {"minimal updates", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", ""},
    {"updates missing auto_check_enabled", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"last_check_status\": \"idle\"}}", "missing field `auto_check_enabled` at line 1 column 109"},
    {"updates missing last_check_status", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true}}", "missing field `last_check_status` at line 1 column 108"},
    {"locale upper case EN", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"EN\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "unknown variant `EN`, expected one of `en`, `zh`, `ja`, `ko`, `de`, `es`, `pt-BR`, `fr`, `it` at line 1 column 67"},
    {"locale pt-br", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"pt-br\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "unknown variant `pt-br`, expected one of `en`, `zh`, `ja`, `ko`, `de`, `es`, `pt-BR`, `fr`, `it` at line 1 column 70"},
    {"locale PT-BR", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"PT-BR\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "unknown variant `PT-BR`, expected one of `en`, `zh`, `ja`, `ko`, `de`, `es`, `pt-BR`, `fr`, `it` at line 1 column 70"},
    {"profile Local", "{\"active_profile\": \"Local\"}", "unknown variant `Local`, expected `local` or `remote` at line 1 column 26"},
    {"profile unknown", "{\"active_profile\": \"cloud\"}", "unknown variant `cloud`, expected `local` or `remote` at line 1 column 26"},
    {"check status unknown", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"done\"}}", "unknown variant `done`, expected one of `never_checked`, `idle`, `up_to_date`, `ready`, `check_failed`, `download_failed`, `install_failed` at line 1 column 136"},
    {"unknown keys skipped", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"theme\": {\"dark\": [1, 2, {\"x\": null}]}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"idle\", \"channel\": \"beta\"}}", ""},
    {"remote_server null", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": null, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", ""},
    {"remote_server without trusted_origin", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": {\"name\": \"a\", \"base_url\": \"https://a\"}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "missing field `trusted_origin` at line 1 column 124"},
    {"binding super_key", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"global_shortcut\": {\"code\": \"KeyL\", \"super_key\": true, \"control\": true, \"alt\": false, \"shift\": false}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "missing field `superKey` at line 1 column 170"},
    {"two locale keys", "{\"active_profile\": \"local\", \"locale\": \"en\", \"locale\": \"de\"}", "duplicate field `locale` at line 1 column 52"},
    {"duplicate key with space before colon", "{\"active_profile\": \"local\", \"locale\": \"en\", \"locale\"  : \"de\"}", "duplicate field `locale` at line 1 column 54"},
    {"duplicate nested", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true, \"auto_check_enabled\": false}}", "duplicate field `auto_check_enabled` at line 1 column 129"},
    {"record as string", "\"local\"", "invalid type: string \"local\", expected struct DesktopRuntimeConfig at line 1 column 7"},
    {"record as number", "5", "invalid type: integer `5`, expected struct DesktopRuntimeConfig at line 1 column 1"},
    {"record as negative", "-5", "invalid type: integer `-5`, expected struct DesktopRuntimeConfig at line 1 column 2"},
    {"record as float", "1.5", "invalid type: floating point `1.5`, expected struct DesktopRuntimeConfig at line 1 column 3"},
    {"record as true", "true", "invalid type: boolean `true`, expected struct DesktopRuntimeConfig at line 1 column 4"},
    {"record as null", "null", "invalid type: null, expected struct DesktopRuntimeConfig at line 1 column 4"},
    {"remote_server as string", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": \"https://a\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid type: string \"https://a\", expected struct RemoteServer at line 1 column 97"},
    {"remote_server as number", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": 5, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid type: integer `5`, expected struct RemoteServer at line 1 column 87"},
    {"binding as bool", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"global_shortcut\": true, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid type: boolean `true`, expected struct DesktopGlobalShortcutBinding at line 1 column 92"},
    {"updates as array of 2", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": [true, null]}", "invalid length 2, expected struct DesktopUpdatePreferences with 9 elements at line 1 column 92"},
    {"updates as empty array", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": []}", "invalid length 0, expected struct DesktopUpdatePreferences with 9 elements at line 1 column 82"},
    {"updates as string", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": \"x\"}", "invalid type: string \"x\", expected struct DesktopUpdatePreferences at line 1 column 83"},
    {"show_tray_icon string", "{\"active_profile\": \"local\", \"show_tray_icon\": \"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 51"},
    {"show_tray_icon integer", "{\"active_profile\": \"local\", \"show_tray_icon\": 5}", "invalid type: integer `5`, expected a boolean at line 1 column 47"},
    {"show_tray_icon negative", "{\"active_profile\": \"local\", \"show_tray_icon\": -5}", "invalid type: integer `-5`, expected a boolean at line 1 column 48"},
    {"show_tray_icon float", "{\"active_profile\": \"local\", \"show_tray_icon\": 1.0}", "invalid type: floating point `1.0`, expected a boolean at line 1 column 49"},
    {"show_tray_icon null", "{\"active_profile\": \"local\", \"show_tray_icon\": null}", "invalid type: null, expected a boolean at line 1 column 50"},
    {"show_tray_icon array", "{\"active_profile\": \"local\", \"show_tray_icon\": [true]}", "invalid type: sequence, expected a boolean at line 1 column 46"},
    {"show_tray_icon object", "{\"active_profile\": \"local\", \"show_tray_icon\": {}}", "invalid type: map, expected a boolean at line 1 column 46"},
    {"name number", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": {\"name\": 5, \"base_url\": \"a\", \"trusted_origin\": \"a\"}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid type: integer `5`, expected a string at line 1 column 96"},
    {"name null", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": {\"name\": null, \"base_url\": \"a\", \"trusted_origin\": \"a\"}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid type: null, expected a string at line 1 column 99"},
    {"last_error number", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"idle\", \"last_error\": 5}}", "invalid type: integer `5`, expected a string at line 1 column 153"},
    {"last_error bool", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"idle\", \"last_error\": false}}", "invalid type: boolean `false`, expected a string at line 1 column 157"},
    {"string with quote in invalid type", "{\"active_profile\": \"local\", \"show_tray_icon\": \"a\\\"b\\n\\u0001\"}", "invalid type: string \"a\\\"b\\n\\u{1}\", expected a boolean at line 1 column 60"},
    {"enum number", "{\"active_profile\": 5}", "expected value at line 1 column 20"},
    {"enum true", "{\"active_profile\": true}", "expected value at line 1 column 20"},
    {"enum null", "{\"active_profile\": null}", "expected value at line 1 column 20"},
    {"enum array", "{\"active_profile\": [\"local\"]}", "expected value at line 1 column 20"},
    {"enum object form", "{\"show_tray_icon\": false, \"locale\": \"en\", \"active_profile\": {\"remote\": null}, \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", ""},
    {"enum object unknown", "{\"active_profile\": {\"cloud\": null}}", "unknown variant `cloud`, expected `local` or `remote` at line 1 column 27"},
    {"enum object value not null", "{\"active_profile\": {\"local\": 5}}", "invalid type: integer `5`, expected unit at line 1 column 30"},
    {"enum object two keys", "{\"active_profile\": {\"local\": null, \"remote\": null}}", "expected value at line 1 column 33"},
    {"enum object empty", "{\"active_profile\": {}}", "expected value at line 1 column 21"},
    {"enum object number key", "{\"active_profile\": {5: null}}", "invalid type: integer `5`, expected variant identifier at line 1 column 21"},
    {"array form 6", "[\"local\", null, false, \"en\", null, [true, null, \"idle\", null, null, null, null, null, null]]", ""},
    {"array form 5", "[\"local\", null, false, \"en\", null]", "invalid length 5, expected struct DesktopRuntimeConfig with 6 elements at line 1 column 34"},
    {"array form 7", "[\"local\", null, false, \"en\", null, [true, null, \"idle\", null, null, null, null, null, null], 1]", "trailing characters at line 1 column 94"},
    {"array form empty", "[]", "invalid length 0, expected struct DesktopRuntimeConfig with 6 elements at line 1 column 2"},
    {"remote_server array 2", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": [\"a\", \"b\"], \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid length 2, expected struct RemoteServer with 3 elements at line 1 column 96"},
    {"remote_server array 4", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"remote_server\": [\"a\", \"b\", \"c\", \"d\"], \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "trailing characters at line 1 column 103"},
    {"binding array 5", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"global_shortcut\": [\"KeyL\", true, false, false, true], \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", ""},
    {"binding array 4", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"global_shortcut\": [\"KeyL\", true, false, false], \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "invalid length 4, expected struct DesktopGlobalShortcutBinding with 5 elements at line 1 column 116"},
    {"binding array 6", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"global_shortcut\": [\"KeyL\", true, false, false, true, true], \"updates\": {\"auto_check_enabled\": true, \"last_check_status\": \"never_checked\"}}", "trailing characters at line 1 column 124"},
    {"updates array 8", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": [true, null, \"idle\", null, null, null, null, null]}", "invalid length 8, expected struct DesktopUpdatePreferences with 9 elements at line 1 column 130"},
    {"EOF in object", "{\"active_profile\": \"local\"", "EOF while parsing an object at line 1 column 26"},
    {"EOF after colon", "{\"active_profile\":", "EOF while parsing a value at line 1 column 18"},
    {"EOF after key", "{\"active_profile\"", "EOF while parsing an object at line 1 column 17"},
    {"EOF in string", "{\"active_profile\": \"loc", "EOF while parsing a string at line 1 column 23"},
    {"EOF after comma", "{\"active_profile\": \"local\",", "EOF while parsing a value at line 1 column 27"},
    {"missing colon", "{\"active_profile\" \"local\"}", "expected `:` at line 1 column 19"},
    {"missing comma", "{\"active_profile\": \"local\" \"locale\": \"en\"}", "expected `,` or `}` at line 1 column 28"},
    {"key not a string", "{active_profile: \"local\"}", "key must be a string at line 1 column 2"},
    {"numeric key", "{1: \"local\"}", "key must be a string at line 1 column 2"},
    {"trailing comma object", "{\"active_profile\": \"local\",}", "trailing comma at line 1 column 28"},
    {"trailing comma array", "[\"local\",]", "trailing comma at line 1 column 10"},
    {"bad literal", "{\"x\": tru}", "expected ident at line 1 column 10"},
    {"bad literal EOF", "{\"x\": nul", "EOF while parsing a value at line 1 column 9"},
    {"control character in string", "{\"active_profile\": \"lo\x01""cal\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"},
    {"control character in ignored", "{\"x\": \"a\x01""b\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {"newline in string", "{\"active_profile\": \"lo\ncal\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"invalid escape", "{\"active_profile\": \"\\x\"}", "invalid escape at line 1 column 22"},
    {"invalid escape ignored", "{\"x\": \"\\q\"}", "invalid escape at line 1 column 9"},
    {"short unicode escape", "{\"x\": \"\\u12\"}", "invalid escape at line 1 column 13"},
    {"number leading zero", "{\"x\": 01}", "invalid number at line 1 column 8"},
    {"number bare minus", "{\"x\": -}", "invalid number at line 1 column 8"},
    {"number minus letter", "{\"x\": -a}", "invalid number at line 1 column 8"},
    {"number dot", "{\"x\": 1.}", "invalid number at line 1 column 9"},
    {"number exponent", "{\"x\": 1e}", "invalid number at line 1 column 9"},
    {"number out of range ignored", "{\"x\": 1e999}", "missing field `active_profile` at line 1 column 12"},
    {"number out of range typed", "{\"show_tray_icon\": 1e999}", "number out of range at line 1 column 24"},
    {"number out of range typed neg", "{\"show_tray_icon\": -1e999}", "number out of range at line 1 column 25"},
    {"multi-line position", "{\n  \"active_profile\": \"local\",\n  \"show_tray_icon\": \"no\"\n}", "invalid type: string \"no\", expected a boolean at line 3 column 24"},
    {"multi-line missing", "{\n  \"active_profile\": \"local\"\n}\n", "missing field `show_tray_icon` at line 3 column 1"},
    {"utf-8 column counts bytes", "{\"x\": \"\xc3""\xa9""\xc3""\xa9""\", \"active_profile\": \"Local\"}", "unknown variant `Local`, expected `local` or `remote` at line 1 column 39"},
    {"recursion limit", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "expected value at line 1 column 2"},
    {"recursion limit in record", "{\"active_profile\": \"local\", \"show_tray_icon\": false, \"locale\": \"en\", \"updates\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[}", "invalid type: sequence, expected a boolean at line 1 column 81"},
};

// Object errors have positions of their own. A missing field is reported at the closing brace of
// the object that lacks it, so {"active_profile": "local"} gives column 27, its full length. A
// repeated key is reported after the key and any blanks behind it: the second "locale" ends at
// column 52, and with two spaces before the colon the error moves to 54. For arrays, too few
// elements are reported at the closing bracket, and too many at the first extra element rather
// than at the comma before it.
TEST(SettingsRead, ErrorTextsAndPositionsMatchTable) {
    // Values under unknown keys are still checked as JSON but not converted: 1e999 under "x"
    // passes, and the missing active_profile is reported instead, while the same number under
    // show_tray_icon is out of range. Control characters differ too: in a skipped string the
    // column stops before the bad byte ("a" at 8, the byte at 9, error at 8), whereas in a string
    // that is read the byte is counted (error at 23).
    for (const auto& c : kReadCases) {
        // Errors in a value win over missing fields, since they are met first: {"active_profile":
        // "cloud"} reports the variant although other fields are absent too. Missing fields are
        // then named one at a time in member order, skipping those that may be absent, so with
        // only active_profile present the next name is show_tray_icon and not remote_server.
        auto parsed = parse_desktop_runtime_config(c.text);
        // The member is a char pointer, so it is wrapped in a string to test its content rather
        // than its address.
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(parsed.ok()) << c.name << ": " << (parsed.ok() ? "" : parsed.error());
        } else {
            // A fatal assertion, because the next statement reads error(), which needs a failed
            // result. It also ends the whole loop, so rows after an unexpectedly accepted text are
            // not run, whereas a wrong message only fails its own row and the loop goes on.
            ASSERT_FALSE(parsed.ok()) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
        }
    }
}

// Covers the edges of the file: nothing at all, bytes ahead of the first value, and bytes behind
// the last one. Only blanks are tolerated around the record.
TEST(SettingsRead, EmptyFileAndByteOrderMarkAreParseErrors) {
    auto empty = parse_desktop_runtime_config("");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "EOF while parsing a value at line 1 column 0");
    // The three bytes are the UTF-8 byte order mark. They are not skipped, so reading fails on the
    // first byte, at column 1, although the rest is the valid default file. The prefix is made a
    // std::string first because two character pointers cannot be added.
    auto bom = parse_desktop_runtime_config(std::string("\xef\xbb\xbf") + kDefaultFile);
    ASSERT_FALSE(bom.ok());
    EXPECT_EQ(bom.error(), "expected value at line 1 column 1");
    auto trailing = parse_desktop_runtime_config(std::string(kDefaultFile) + "\n}");
    ASSERT_FALSE(trailing.ok());
    EXPECT_EQ(trailing.error(), "trailing characters at line 19 column 1");
    // Space, tab, carriage return and newline are the four whitespace characters of JSON, and here
    // they surround the record on both sides without being an error.
    EXPECT_TRUE(parse_desktop_runtime_config(std::string(" \t\r\n") + kDefaultFile + " \t\r\n").ok());
}

// Together with the write test for the defaults this ties three things to each other: the member
// initializers, the reader and the default text. Changing a default means changing the text too,
// or both tests fail.
TEST(SettingsRead, DefaultFileReadsAsTheDefaults) {
    auto parsed = parse_desktop_runtime_config(kDefaultFile);
    // GoogleTest evaluates the streamed part only when the assertion fails, so error() is not
    // called on a successful result.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, DesktopRuntimeConfig{});
}

// Two members of the record and seven of the nine in updates are left out, and two unknown keys
// are added. Reading accepts both; writing then fills in null for what was absent and drops what
// was unknown. A file that is read and written back therefore loses keys this program does not
// know.
TEST(SettingsRead, OptionalMembersMayBeMissingAndAreWrittenAsNull) {
    const char* text =
        R"({"active_profile":"remote","show_tray_icon":true,"locale":"pt-BR","theme":"dark",)"
        R"("updates":{"auto_check_enabled":false,"last_check_status":"check_failed","channel":"beta"}})";
    auto parsed = parse_desktop_runtime_config(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Every value present in the input differs from the default ("remote", true, "pt-BR", false,
    // "check_failed"), so a reader that left a member untouched would be noticed.
    EXPECT_EQ(parsed->active_profile, RuntimeProfile::Remote);
    EXPECT_FALSE(parsed->remote_server.has_value());
    EXPECT_FALSE(parsed->global_shortcut.has_value());
    EXPECT_TRUE(parsed->show_tray_icon);
    EXPECT_EQ(parsed->locale, Locale::PtBr);
    EXPECT_FALSE(parsed->updates.auto_check_enabled);
    EXPECT_EQ(parsed->updates.last_check_status, DesktopUpdateCheckStatus::CheckFailed);
    EXPECT_FALSE(parsed->updates.last_checked_at.has_value());
    EXPECT_FALSE(parsed->updates.last_notified_ready_version.has_value());
    std::string written = write_desktop_runtime_config(*parsed);
    // These two searches name the unknown key that slipped through, which is easier to read than a
    // mismatch of the whole text below.
    EXPECT_EQ(written.find("theme"), std::string::npos);
    EXPECT_EQ(written.find("channel"), std::string::npos);
    // Absent members appear as null at their fixed place instead of being gathered at the end:
    // remote_server, for example, stands between active_profile and show_tray_icon.
    EXPECT_EQ(written,
              "{\n"
              "  \"active_profile\": \"remote\",\n"
              "  \"remote_server\": null,\n"
              "  \"show_tray_icon\": true,\n"
              "  \"locale\": \"pt-BR\",\n"
              "  \"global_shortcut\": null,\n"
              "  \"updates\": {\n"
              "    \"auto_check_enabled\": false,\n"
              "    \"last_checked_at\": null,\n"
              "    \"last_check_status\": \"check_failed\",\n"
              "    \"last_error\": null,\n"
              "    \"ready_version\": null,\n"
              "    \"ready_release_date\": null,\n"
              "    \"ready_release_notes_url\": null,\n"
              "    \"ready_notes\": null,\n"
              "    \"last_notified_ready_version\": null\n"
              "  }\n"
              "}");
}

// The two inputs differ only in "remote_server":null. Equality of the results means that the
// config keeps no trace of whether the key was written, so later code cannot and need not tell the
// two apart.
TEST(SettingsRead, NullAndMissingRemoteServerReadTheSame) {
    const char* missing =
        R"({"active_profile":"local","show_tray_icon":false,"locale":"en","updates":{"auto_check_enabled":true,"last_check_status":"idle"}})";
    const char* null_server =
        R"({"active_profile":"local","remote_server":null,"show_tray_icon":false,"locale":"en","updates":{"auto_check_enabled":true,"last_check_status":"idle"}})";
    auto a = parse_desktop_runtime_config(missing);
    auto b = parse_desktop_runtime_config(null_server);
    // Both results are dereferenced next, so the test has to stop here if either failed.
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
}

// Records may also be given as arrays, where each element is assigned by its position, and an
// enumeration may be an object with the variant as its only key and null as value, as in
// {"ja":null}. Since array elements carry no names, reordering the members of a record changes the
// meaning of such input.
TEST(SettingsRead, ArrayFormsAndEnumerationObjects) {
    // The two raw literals are joined into one array of six elements. The second holds updates
    // with all nine of its elements, nulls included, because an array may not leave out optional
    // members the way an object can. "1.6.0" is the fifth of them and so lands in ready_version.
    const char* text =
        R"(["remote",["n","https://a.example","https://a.example"],false,{"ja":null},["KeyK",true,false,true,false],)"
        R"([true,"2026-01-01T00:00:00Z","ready",null,"1.6.0",null,null,null,null]])";
    auto parsed = parse_desktop_runtime_config(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The nested optionals must be known to hold a value before they are dereferenced, hence the
    // fatal assertion here and before global_shortcut.
    ASSERT_TRUE(parsed->remote_server.has_value());
    EXPECT_EQ(parsed->remote_server->base_url, "https://a.example");
    EXPECT_EQ(parsed->locale, Locale::Ja);
    ASSERT_TRUE(parsed->global_shortcut.has_value());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(*parsed->global_shortcut, (DesktopGlobalShortcutBinding{"KeyK", true, false, true, false}));
    // Comparing an optional with a plain value is false when it is empty, so no separate
    // has_value() check is needed.
    EXPECT_EQ(parsed->updates.ready_version, "1.6.0");
    EXPECT_EQ(parsed->updates.last_check_status, DesktopUpdateCheckStatus::Ready);
}

// Decodes a binding on its own, using its record description instead of going through the whole
// settings text. The rules are the same as for the nested member, but columns count from the start
// of the binding text, which is why the numbers are much smaller than in the table.
TEST(SettingsRead, BindingDecoderForTheShortcutCommands) {
    auto object = platform::json::decode(R"({"code":"KeyL","superKey":true,"control":false,"alt":false,"shift":true})",
                                         desktop_global_shortcut_binding_record());
    ASSERT_TRUE(object.ok()) << object.error();
    EXPECT_EQ(*object, (DesktopGlobalShortcutBinding{"KeyL", true, false, false, true}));
    auto array = platform::json::decode(R"(["KeyL",true,false,false,true])", desktop_global_shortcut_binding_record());
    ASSERT_TRUE(array.ok());
    // The object and the array form must give the same binding, which fixes the element order as
    // code, superKey, control, alt, shift.
    EXPECT_EQ(*array, *object);
    auto fewer = platform::json::decode(R"(["KeyL",true,false,false])", desktop_global_shortcut_binding_record());
    ASSERT_FALSE(fewer.ok());
    // The text is 25 bytes long and the shortage is noticed at its closing bracket, hence column
    // 25.
    EXPECT_EQ(fewer.error(), "invalid length 4, expected struct DesktopGlobalShortcutBinding with 5 elements at line 1 column 25");
    auto more = platform::json::decode(R"(["KeyL",true,false,false,true,true])", desktop_global_shortcut_binding_record());
    ASSERT_FALSE(more.ok());
    // The fifth element ends at column 29 and the comma is column 30, so 31 is the first byte of
    // the surplus sixth element.
    EXPECT_EQ(more.error(), "trailing characters at line 1 column 31");
}

// Compares every byte, so a trailing newline or a different indentation would fail just like a
// changed default.
TEST(SettingsWrite, DefaultsAreWrittenExactlyAsThePartShows) {
    EXPECT_EQ(write_desktop_runtime_config(DesktopRuntimeConfig{}), kDefaultFile);
}

// Fills in all optional members, so both nested objects and every string are written out. Each
// level indents by two more spaces, which puts the members of remote_server, global_shortcut and
// updates at four.
TEST(SettingsWrite, NestedRecordsAreIndentedFurther) {
    DesktopRuntimeConfig config;
    config.active_profile = RuntimeProfile::Remote;
    // The name holds a quote, a tab and a backslash, which must come out as \", \t and \\, while
    // the ü stays as its UTF-8 bytes. The slashes in the addresses are not escaped.
    config.remote_server = RemoteServer{"Büro \"1\"\t\\", "https://example.com:8443", "https://example.com:8443"};
    config.show_tray_icon = true;
    config.locale = Locale::It;
    // The flags follow the order superKey, control, alt, shift, so this is control and alt
    // pressed, as the expected text spells out.
    config.global_shortcut = DesktopGlobalShortcutBinding{"KeyL", false, true, true, false};
    config.updates.auto_check_enabled = false;
    config.updates.last_checked_at = "2026-03-01T10:00:00Z";
    config.updates.last_check_status = DesktopUpdateCheckStatus::InstallFailed;
    config.updates.last_error = "line one\nline two\x01";
    config.updates.ready_version = "1.6.0";
    config.updates.ready_release_date = "2026-03-01";
    config.updates.ready_release_notes_url = "https://lumovane.com/notes";
    config.updates.ready_notes = "Новое 新しい";
    config.updates.last_notified_ready_version = "1.5.9";
    const std::string expected =
        "{\n"
        "  \"active_profile\": \"remote\",\n"
        "  \"remote_server\": {\n"
        "    \"name\": \"Büro \\\"1\\\"\\t\\\\\",\n"
        "    \"base_url\": \"https://example.com:8443\",\n"
        "    \"trusted_origin\": \"https://example.com:8443\"\n"
        "  },\n"
        "  \"show_tray_icon\": true,\n"
        "  \"locale\": \"it\",\n"
        "  \"global_shortcut\": {\n"
        "    \"code\": \"KeyL\",\n"
        "    \"superKey\": false,\n"
        "    \"control\": true,\n"
        "    \"alt\": true,\n"
        "    \"shift\": false\n"
        "  },\n"
        "  \"updates\": {\n"
        "    \"auto_check_enabled\": false,\n"
        "    \"last_checked_at\": \"2026-03-01T10:00:00Z\",\n"
        "    \"last_check_status\": \"install_failed\",\n"
        "    \"last_error\": \"line one\\nline two\\u0001\",\n"
        "    \"ready_version\": \"1.6.0\",\n"
        "    \"ready_release_date\": \"2026-03-01\",\n"
        "    \"ready_release_notes_url\": \"https://lumovane.com/notes\",\n"
        "    \"ready_notes\": \"Новое 新しい\",\n"
        "    \"last_notified_ready_version\": \"1.5.9\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(write_desktop_runtime_config(config), expected);
    // Reads the expected text rather than the writer's output, so the reader is checked on its own
    // even if the comparison above has failed. Together the two checks show that a fully filled
    // config survives writing and reading.
    auto back = parse_desktop_runtime_config(expected);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, config);
}

// The numeric value of each enumerator is tied to its name through a cast from the index, so
// inserting or moving an enumerator fails here. The same order appears in the "expected one of"
// lists of the read table, which have to be changed along with it.
TEST(SettingsTypes, EnumerationsInTheirFixedOrder) {
    const char* locales[] = {"en", "zh", "ja", "ko", "de", "es", "pt-BR", "fr", "it"};
    // The bound comes from the program and not from the array, so the array needs at least
    // kLocaleCount entries; a new locale has to be added here at the same position.
    for (std::size_t i = 0; i < kLocaleCount; ++i) EXPECT_EQ(locale_name(static_cast<Locale>(i)), locales[i]);
    const char* statuses[] = {"never_checked", "idle", "up_to_date", "ready", "check_failed", "download_failed", "install_failed"};
    // The count is written out, so a new status needs both a new name in the array and a higher
    // bound to be covered.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(update_check_status_name(static_cast<DesktopUpdateCheckStatus>(i)), statuses[i]);
    EXPECT_EQ(runtime_profile_name(RuntimeProfile::Local), "local");
    EXPECT_EQ(runtime_profile_name(RuntimeProfile::Remote), "remote");
    // The names written must also be accepted when read. Each one is put into an otherwise minimal
    // file, and only acceptance is checked, not the resulting value.
    for (const char* status : statuses) {
        // The raw literal ends just after the opening quote of the status value, and the closing
        // quote comes from the last piece together with the two braces.
        std::string text = std::string(R"({"active_profile":"local","show_tray_icon":false,"locale":"en","updates":{"auto_check_enabled":true,"last_check_status":")") + status + "\"}}";
        EXPECT_TRUE(parse_desktop_runtime_config(text).ok()) << status;
    }
}

// Under the remote profile the tray is reported as neither shown nor available, although the
// config asks for the icon. The stored wish is only masked: switching the same config back to
// local, without setting show_tray_icon again, reports true for both. The answers are written
// without blanks or line breaks, unlike the settings file.
TEST(SettingsAnswers, ShellPreferencesUnderTheRemoteProfile) {
    DesktopRuntimeConfig config;
    config.active_profile = RuntimeProfile::Remote;
    config.show_tray_icon = true;
    EXPECT_EQ(serialize_shell_preferences(shell_preferences(config)),
              R"({"show_tray_icon":false,"tray_available":false,"runtime_profile":"remote"})");
    config.active_profile = RuntimeProfile::Local;
    EXPECT_EQ(serialize_shell_preferences(shell_preferences(config)),
              R"({"show_tray_icon":true,"tray_available":true,"runtime_profile":"local"})");
}

// The server is reported whenever one is stored, whichever profile is active: the profile stays
// local throughout, and only setting remote_server turns active_remote_server from null into an
// object. A caller therefore has to look at active_profile to know whether the server is in use.
TEST(SettingsAnswers, RuntimeProfileStateKeepsTheStoredServerUnderLocal) {
    DesktopRuntimeConfig config;
    EXPECT_EQ(serialize_runtime_profile_state(runtime_profile_state(config)),
              R"({"active_profile":"local","active_remote_server":null})");
    config.remote_server = RemoteServer{"example.com", "https://example.com", "https://example.com"};
    EXPECT_EQ(serialize_runtime_profile_state(runtime_profile_state(config)),
              R"({"active_profile":"local","active_remote_server":{"name":"example.com","base_url":"https://example.com","trusted_origin":"https://example.com"}})");
}

// Surrounding blanks are dropped, case is ignored, and only the part before the first "-" or "_"
// decides. " zh_CN " thus gives zh, and "PT_pt" gives PtBr because the region plays no role. The
// first part must match in full: "f" is not taken for fr, and "-fr" has an empty first part, so
// both fall back to En, as do unknown and empty tags.
TEST(SettingsLocale, TagsNormalize) {
    // Trimming goes beyond ASCII: one tag is framed by an ideographic space (e3 80 80) and a
    // no-break space (c2 a0). Its literal is split before "de" because d and e are hexadecimal
    // digits and would otherwise be read as part of the escape.
    struct {
        const char* tag;
        Locale locale;
    } cases[] = {
        {"zh-Hant", Locale::Zh}, {" zh_CN ", Locale::Zh}, {"PT_pt", Locale::PtBr}, {"FR", Locale::Fr},
        {"es-419", Locale::Es},  {"en-US", Locale::En},   {"eng", Locale::En},     {"xx", Locale::En},
        {"", Locale::En},        {"-fr", Locale::En},     {"pt-BR", Locale::PtBr}, {"ja", Locale::Ja},
        {"ko-KR", Locale::Ko},   {"de_DE", Locale::De},   {"it", Locale::It},      {"\xe3\x80\x80" "de\xc2\xa0", Locale::De},
        {"\t\nfr\r", Locale::Fr}, {"f", Locale::En},      {"zh-", Locale::Zh},     {"ZH", Locale::Zh},
    };
    // The brackets in the message make leading and trailing blanks of a failing tag visible.
    for (const auto& c : cases) EXPECT_EQ(normalize_locale_tag(c.tag), c.locale) << "[" << c.tag << "]";
}

}  // namespace
}  // namespace lumovane
