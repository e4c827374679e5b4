#pragma once
// The desktop's clipboard (the CLIPBOARD selection, what Ctrl+V pastes).

#include <string_view>

#include "platform/core/result.h"

namespace platform::shell {

// Puts `text` (UTF-8) on the clipboard, from any thread (the work runs on
// the main thread). The shell keeps serving it to other programs; when a
// clipboard manager runs, the text is handed to it as the main loop ends,
// so it outlives the shell.
Status write_clipboard_text(std::string_view text);

}  // namespace platform::shell
