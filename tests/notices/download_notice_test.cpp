// The notices of the main window's downloads, in the shell's language.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "src/notices/download_notice.h"

namespace fs = std::filesystem;
using namespace lumovane;

namespace {

// A saved download is named in the shell's language: the title from the
// downloads table, the file's path as the body, no sound.
TEST(DownloadNotice, SavedFileIsNamedInTheShellsLanguage) {
    const fs::path saved = "/home/u/Downloads/report (1).csv";
    struct Case {
        Locale locale;
        std::string summary;
    } cases[] = {
        {Locale::En, "Download saved"},
        {Locale::Zh, "下载已保存"},
        {Locale::De, "Download gespeichert"},
        {Locale::PtBr, "Download salvo"},
        {Locale::It, "Download salvato"},
    };
    for (const auto& c : cases) {
        auto notification = download_saved_notification(saved, c.locale);
        EXPECT_EQ(notification.summary, c.summary) << locale_name(c.locale);
        EXPECT_EQ(notification.body, saved.string());
        EXPECT_FALSE(notification.sound_file);
    }
}

// A failed download is told in the shell's language too: the name it was to
// be saved under, or its address when it had none yet, then the cause.
TEST(DownloadNotice, FailedDownloadIsToldWithItsCause) {
    struct Case {
        Locale locale;
        platform::shell::DownloadOutcome outcome;
        std::string summary;
        std::string body;
    } cases[] = {
        {Locale::En,
         {"http://127.0.0.1:5/r", std::nullopt, "Connection reset", "report.csv"},
         "Download failed",
         "report.csv\nConnection reset"},
        {Locale::Ja,
         {"http://127.0.0.1:5/r", std::nullopt, "no space", "報告.csv"},
         "ダウンロードに失敗しました",
         "報告.csv\nno space"},
        {Locale::De,
         {"http://127.0.0.1:5/r", std::nullopt, "cannot write", ""},
         "Download fehlgeschlagen",
         "http://127.0.0.1:5/r\ncannot write"},
        {Locale::Fr,
         {"data:text/csv," + std::string(300, 'x'), std::nullopt, "bad", ""},
         "Échec du téléchargement",
         "data:text/csv," + std::string(146, 'x') + "…\nbad"},
    };
    for (const auto& c : cases) {
        auto notification = download_failed_notification(c.outcome, c.locale);
        EXPECT_EQ(notification.summary, c.summary) << locale_name(c.locale);
        EXPECT_EQ(notification.body, c.body) << locale_name(c.locale);
        EXPECT_FALSE(notification.sound_file);
    }
}

}  // namespace
