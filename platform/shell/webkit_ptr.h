#pragma once
// Internal: owners of the WebKit objects that are reference-counted without
// being GObjects. Not for use outside platform/shell.

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/core/glib_ptr.h"

namespace platform::shell {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, GReleaser<webkit_user_script_unref>>;
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, GReleaser<webkit_script_dialog_unref>>;
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, GReleaser<webkit_script_message_reply_unref>>;

}  // namespace platform::shell
