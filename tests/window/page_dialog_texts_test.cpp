// The check box that stops a page's dialogs, in every language in turn.

#include <gtest/gtest.h>

#include <string>

#include "src/window/page_dialog_texts.h"
#include "tests/support/locales.h"

namespace {

TEST(PageDialogTexts, TheStopBoxSpeaksEachLanguage) {
    const char* const expected[] = {
        "Don't let this page show more dialogs",
        "不再允许此页面显示对话框",
        "このページにこれ以上ダイアログを表示させない",
        "이 페이지에서 더 이상 대화 상자를 표시하지 않음",
        "Dieser Seite keine weiteren Dialoge erlauben",
        "No permitir que esta página muestre más diálogos",
        "Não permitir que esta página mostre mais caixas de diálogo",
        "Empêcher cette page d’afficher d’autres boîtes de dialogue",
        "Non consentire a questa pagina di mostrare altre finestre di dialogo",
    };
    for (std::size_t i = 0; i < test_support::kAllLocales.size(); ++i)
        EXPECT_EQ(lumovane::page_dialogs_stop_label(test_support::kAllLocales[i]), expected[i]) << i;
}

}  // namespace
