/*
 * Cuts a page's text to a displayable length and counts dialogs that closely follow the last
 * answer.
 */
#include "platform/shell/page_dialog_rules.h"

#include "platform/core/utf8.h"

namespace platform::shell {

std::string page_dialog_text(std::string_view text) {
    const std::string valid = utf8::make_valid(text);
    const std::string_view shown = utf8::prefix(valid, kPageDialogMaxChars);
    if (shown.size() == valid.size()) return valid;
    return std::string(shown) + "…";
}

bool PageDialogRun::dialog_shown(std::int64_t now_us) {
    // Before the first answer the field is -1, so length_ stays 1; a gap of exactly 3'000'000
    // still continues.
    const bool continues = last_answered_us_ >= 0 && now_us - last_answered_us_ <= kPageDialogRunGapUs;
    length_ = continues ? length_ + 1 : 1;
    return length_ >= kPageDialogRunToOffer;
}

void PageDialogRun::dialog_answered(std::int64_t now_us) { last_answered_us_ = now_us; }

}  // namespace platform::shell
