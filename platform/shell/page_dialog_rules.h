#pragma once
// What a page's dialogs may show and how often, decided without a display:
// how much of the page's text a dialog shows, and when a run of dialogs has
// gone on long enough to offer the user to stop them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::shell {

// At most this many scalar values of a page's text are shown; laid out, a
// megabyte of text holds the main loop for a minute.
inline constexpr std::size_t kPageDialogMaxChars = 2000;

// The page's text as a dialog shows it: valid UTF-8 (each invalid sequence
// U+FFFD), cut after kPageDialogMaxChars scalar values with an ellipsis.
std::string page_dialog_text(std::string_view text);

// One document's dialogs in a row: each one that comes within
// kPageDialogRunGapUs of the answer to the one before continues the run,
// and from its kPageDialogRunToOffer-th dialog on the user is offered to
// stop the document's further dialogs.
inline constexpr std::int64_t kPageDialogRunGapUs = 3'000'000;
inline constexpr int kPageDialogRunToOffer = 3;

class PageDialogRun {
public:
    // A dialog comes at `now_us` (monotonic); whether it offers the stop.
    bool dialog_shown(std::int64_t now_us);
    // Its answer came at `now_us`.
    void dialog_answered(std::int64_t now_us);
    // A new document: its dialogs start a run afresh.
    void reset() { *this = PageDialogRun(); }

private:
    int length_ = 0;
    std::int64_t last_answered_us_ = -1;
};

}  // namespace platform::shell
