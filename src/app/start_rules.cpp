/*
 * Settles from plain values how a start counts, whether its window stays hidden and what closing
 * that window does, and writes shortcut bindings as text. Nothing is stored between calls, so
 * callers must pass the facts as they stand at that moment. Both window decisions hide it only
 * when a tray icon or shortcut can bring it back.
 */
#include "src/app/start_rules.h"

#include <algorithm>
#include <cstdio>

#include "src/app/service_settings.h"

namespace lumovane {

StartKind start_kind(const std::vector<std::string>& args) {
    const bool at_login =
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kAutostartArgument; });
    return at_login ? StartKind::AtLogin : StartKind::Ordinary;
}

bool decide_start_hidden(StartKind start, RuntimeProfile profile, TrayIcon tray, Shortcut shortcut) {
    if (start != StartKind::AtLogin) return false;
    // A login start under a remote profile with a tray icon but no shortcut falls through to false
    // and is shown; with a shortcut registered it stays hidden.
    if (profile == RuntimeProfile::Local && tray == TrayIcon::Present) return true;
    return shortcut == Shortcut::Registered;
}

MainCloseAction decide_main_close(Shutdown shutdown, TrayIcon tray, Shortcut shortcut) {
    // Checked first, because a tray icon or shortcut would otherwise turn a close during shutdown
    // into hiding.
    if (shutdown == Shutdown::Begun) return MainCloseAction::LetClose;
    if (tray == TrayIcon::Absent && shortcut == Shortcut::Unregistered) return MainCloseAction::RunExitSequence;
    return MainCloseAction::HideToBackground;
}

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned bytes keep values from 0x80 up out of the control range, so UTF-8 text passes
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string shortcut_binding_debug_text(std::string_view code, bool super_key, bool control, bool alt,
                                        bool shift) {
    // For code KeyK with control alone this gives: DesktopGlobalShortcutBinding { code: "KeyK",
    // super_key: false, control: true, alt: false, shift: false }
    std::string out = "DesktopGlobalShortcutBinding { code: ";
    out += debug_quoted(code);
    out += ", super_key: ";
    out += flag(super_key);
    out += ", control: ";
    out += flag(control);
    out += ", alt: ";
    out += flag(alt);
    out += ", shift: ";
    out += flag(shift);
    out += " }";
    return out;
}

}  // namespace lumovane
