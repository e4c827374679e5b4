/*
 * Pins the wording of update errors in the supported languages and the rules of the text helpers
 * around them: shortening, picking the first error line, cleaning release notes and formatting
 * dates. An update error carries a kind and a message, and localization chooses by kind whether to
 * use a translated text, fill in a template or pass the message through. The tests are independent
 * tables of input and expected text, apart from the last one, which compares a timestamp with the
 * system clock.
 */
#include <gtest/gtest.h>

#include "platform/rfc3339/rfc3339.h"
#include "src/texts/shared_messages.h"
#include "src/updater/update_texts.h"

namespace {

using namespace lumovane;

// Each row covers a fixed error text, the generic failure and a text with a version filled in. The
// rows are listed by hand and not taken from the enum, so a new locale is not covered until it
// gets its own row.
TEST(UpdateTexts, EveryLocaleHasItsOwnTexts) {
    struct {
        Locale locale;
        const char* already_running;
        const char* update_failed;
        const char* changed;  // for 1.7.0
    } cases[] = {
        {Locale::En, "An update operation is already running.", "Update failed",
         "A newer update (1.7.0) is now available. Review it before installing."},
        {Locale::Zh, "更新操作正在进行。", "更新失败", "已有更新的版本（1.7.0）。请确认后再安装。"},
        {Locale::Ja, "アップデート操作はすでに実行されています。", "アップデートに失敗しました",
         "新しいアップデート（1.7.0）があります。確認してからインストールしてください。"},
        {Locale::Ko, "업데이트 작업이 이미 실행 중입니다.", "업데이트 실패",
         "더 새로운 업데이트(1.7.0)가 있습니다. 확인한 후 설치하세요."},
        {Locale::De, "Es läuft bereits ein Update-Vorgang.", "Update fehlgeschlagen",
         "Ein neueres Update (1.7.0) ist verfügbar. Prüfen Sie es vor der Installation."},
        {Locale::Es, "Ya se está ejecutando una operación de actualización.", "La actualización falló",
         "Hay una actualización más reciente (1.7.0). Revísala antes de instalarla."},
        {Locale::PtBr, "Uma operação de atualização já está em execução.", "Falha na atualização",
         "Uma atualização mais recente (1.7.0) está disponível. Revise-a antes de instalar."},
        {Locale::Fr, "Une opération de mise à jour est déjà en cours.", "La mise à jour a échoué",
         "Une mise à jour plus récente (1.7.0) est disponible. Vérifiez-la avant de l\u2019installer."},
        {Locale::It, "Un'operazione di aggiornamento è già in esecuzione.", "Aggiornamento non riuscito",
         "È disponibile un aggiornamento più recente (1.7.0). Controllalo prima di installarlo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(locale_name(c.locale)));
        EXPECT_EQ(localized_update_error_message(update_error::already_running(), c.locale), c.already_running);
        EXPECT_EQ(localized_generic_update_failure(c.locale), c.update_failed);
        // The version is data and must appear in the sentence unchanged, in the place each
        // language gives it.
        EXPECT_EQ(localized_update_error_message(update_error::changed("1.7.0"), c.locale), c.changed);
    }
}

// Kinds with a fixed meaning are worded anew for the requested locale, while unavailable and
// failed carry free text that is passed on. An install failure combines both: the sentence is
// translated, but the version and the detail stay as given. The detail "{} stays" must come out
// intact, so text that was filled in may not be treated as a template again.
TEST(UpdateTexts, LocalizedErrorsByKind) {
    // The expected texts come from the shared table, so rewording a shared message does not
    // require a change here.
    const std::string row0_en(shared_message(SharedMessage::UpdatesLocalRuntimeOnly, Locale::En));
    const std::string row1_en(shared_message(SharedMessage::UpdaterUnavailable, Locale::En));
    const std::string row1_de(shared_message(SharedMessage::UpdaterUnavailable, Locale::De));
    struct {
        platform::Error error;
        // The locale asked for, which may differ from the one the error was created with.
        Locale locale;
        std::string text;
    } cases[] = {
        {update_error::updater_unavailable(Locale::En), Locale::De, row1_de},
        {update_error::local_runtime_only(Locale::En), Locale::Ja,
         std::string(shared_message(SharedMessage::UpdatesLocalRuntimeOnly, Locale::Ja))},
        // Made for another locale: worded anew from the kind.
        {update_error::updater_unavailable(Locale::De), Locale::En, row1_en},
        // Already localized elsewhere: passed on as it is.
        {update_error::unavailable(row1_de), Locale::En, row1_de},
        {update_error::unavailable("settings unreadable"), Locale::Fr, "settings unreadable"},
        {update_error::nothing_to_install(), Locale::Ko, "설치할 수 있는 업데이트가 없습니다."},
        {update_error::nothing_to_install(), Locale::Fr, "Aucune mise à jour n'est disponible à installer."},
        // The kind decides, not the text: a reworded message is still
        // translated, and a text that only reads like a kind's is not.
        {platform::make_error(DesktopUpdateErrorKind::NothingToInstall, "Nothing to install."), Locale::Fr,
         "Aucune mise à jour n'est disponible à installer."},
        {platform::make_error(DesktopUpdateErrorKind::UpdaterUnavailable, "reworded"), Locale::De, row1_de},
        {update_error::failed("No update is available to install."), Locale::Ko, "No update is available to install."},
        {update_error::unavailable(row0_en), Locale::Ja, row0_en},
        {update_error::failed("connection refused"), Locale::Zh, "connection refused"},
        {update_error::canceled(), Locale::Es, "Actualización cancelada."},
        {update_error::canceled(), Locale::PtBr, "Atualização cancelada."},
        {update_error::install_failed("1.7.0", "disk full"), Locale::En,
         "update 1.7.0 install failed after desktop runtime shutdown: disk full"},
        {update_error::install_failed("1.7.0", "disk full"), Locale::Fr,
         "Échec de l\u2019installation de la version 1.7.0 ; Desktop Runtime a été arrêté : disk full"},
        {update_error::install_failed("1.7.0", "{} stays"), Locale::Zh,
         "版本 1.7.0 安装失败；Desktop Runtime 已停止：{} stays"},
        {update_error::install_failed("1.7.0", "disk full"), Locale::It,
         "Impossibile installare la versione 1.7.0; Desktop Runtime è stato arrestato: disk full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(localized_update_error_message(c.error, c.locale), c.text);
    }
}

// The limit counts characters, and the ellipsis is added on top of it. The five-character Chinese
// text takes 15 bytes in UTF-8; with a limit of 4 it keeps four whole characters and gains the
// ellipsis, so no character is split. Text that just fits is left alone. With a limit of 0, empty
// text stays empty, but "a" becomes the ellipsis alone.
TEST(UpdateTexts, TruncationCountsCharactersNotBytes) {
    struct {
        std::string text;
        std::size_t max;
        std::string result;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026"},
        {"更新失败了", 4, "更新失败\u2026"},
        {"更新失败", 4, "更新失败"},
        {"", 0, ""},
        {"a", 0, "\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.max), c.result) << c.text;
}

// Takes the first line that is not blank, trims it and cuts it after 160 characters. Blank input
// gives "Update failed", the exact text that the status code recognizes and translates. The
// ideographic spaces in the last row must go too, so trimming only ASCII blanks would not be
// enough.
TEST(UpdateTexts, FirstErrorLine) {
    struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"  \n\t \r\n ", "Update failed"},
        {"", "Update failed"},
        {"connection refused\r\ncaused by: timeout", "connection refused"},
        {"\n\n  first  \nsecond", "first"},
        {std::string(200, 'x'), std::string(160, 'x') + "\u2026"},
        {std::string(160, 'x'), std::string(160, 'x')},
        {"\u3000全角の空白\u3000\nnext", "全角の空白"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_error_line(c.text), c.line) << c.text;
}

// A CR LF pair counts as one line break and so does a lone CR. In "a\r\r\nb" the first CR is a
// break by itself and the pair is a second one, which leaves an empty line. Notes that are blank
// become absent. At 16000 characters the text is untouched; one more cuts it back to 16000 and
// adds the ellipsis.
TEST(UpdateTexts, ReleaseNotesNormalize) {
    struct {
        std::optional<std::string> notes;
        std::optional<std::string> normalized;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {" \r\n\t ", std::nullopt},
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"a\r\r\nb", "a\n\nb"},
        {"  kept  inside  ", "kept  inside"},
        {std::string(16000, 'n'), std::string(16000, 'n')},
        {std::string(16001, 'n'), std::string(16000, 'n') + "\u2026"},
    };
    for (const auto& c : cases) {
        auto normalized = release_notes_normalize(c.notes);
        // The input is cut to 40 bytes in the failure message, because two of the rows are about
        // 16000 characters long.
        EXPECT_EQ(normalized, c.normalized) << c.notes.value_or("(absent)").substr(0, 40);
        if (normalized) {
            EXPECT_EQ(normalized->find('\r'), std::string::npos);
        }
    }
}

// The date is read in the offset that was written, without converting to UTC. 23:30 at -05:00 is
// already 04:30 on the next day in UTC, and 01:00 at +09:00 is still the day before, so a
// conversion would shift both. The year keeps its leading zero.
TEST(UpdateTexts, ReleaseDateIsTheCalendarDateInTheDocumentsOffset) {
    struct {
        const char* date_time;
        const char* date;
    } cases[] = {
        {"2024-06-01T23:30:00-05:00", "2024-06-01"},  // 2024-06-02 in UTC
        {"2024-06-02T01:00:00+09:00", "2024-06-02"},
        {"0999-01-09T00:00:00Z", "0999-01-09"},
    };
    for (const auto& c : cases) {
        auto parsed = platform::rfc3339::parse_date_time(c.date_time);
        ASSERT_TRUE(parsed.ok()) << c.date_time;
        EXPECT_EQ(format_release_date(*parsed), c.date);
    }
    // No date in gives no date out, so callers can pass an optional straight through.
    EXPECT_FALSE(format_release_date(std::nullopt));
}

TEST(UpdateTexts, NowIsUtcRfc3339) {
    std::string now = now_rfc3339();
    auto parsed = platform::rfc3339::parse_date_time(now);
    ASSERT_TRUE(parsed.ok()) << now;
    EXPECT_EQ(parsed->time.offset_minutes, 0);
    // A zero offset could also be written as +00:00, so the letter is checked separately.
    EXPECT_EQ(now.back(), 'Z');
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // The clock is read a second time after the timestamp was made, so a few seconds of difference
    // are allowed.
    EXPECT_LE(std::abs(parsed->unix_seconds() - seconds), 5);
}

}  // namespace
