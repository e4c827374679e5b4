#include "src/window/shell_rules.h"

#include "context/shell_page_url.h"
#include "platform/url/url.h"
#include "src/shell_pages/recovery_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumovane {

bool has_autostart_flag(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == kAutostartFlag; });
}

bool decide_start_hidden(bool autostart_flag, bool profile_is_local, bool show_tray_icon,
                         bool shortcut_registered) {
    if (!autostart_flag) return false;
    if (profile_is_local && show_tray_icon) return true;
    return shortcut_registered;
}

LogicalSize initial_main_window_size(const std::optional<MonitorInfo>& primary) {
    if (!primary) return kMainWindowMaxInitialSize;
    double scale = primary->scale_factor;
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    auto fit = [scale](uint32_t physical, uint32_t lo, uint32_t hi) {
        double logical = std::floor(static_cast<double>(physical) / scale);
        return static_cast<uint32_t>(std::clamp(logical, static_cast<double>(lo), static_cast<double>(hi)));
    };
    return {fit(primary->physical_width, kMainWindowMinSize.width, kMainWindowMaxInitialSize.width),
            fit(primary->physical_height, kMainWindowMinSize.height, kMainWindowMaxInitialSize.height)};
}

MainCloseAction decide_main_close(bool shutting_down, bool tray_icon_shown, bool shortcut_registered) {
    if (shutting_down) return MainCloseAction::LetClose;
    if (!tray_icon_shown && !shortcut_registered) return MainCloseAction::RunExitSequence;
    return MainCloseAction::HideToBackground;
}

bool is_credential_key_failure(const platform::Error& failure) { return failure.is(CredentialFailure::key_unusable); }

std::string startup_failure_panic_text(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text;
    } catch (const std::string& text) {
        return text;
    } catch (...) {
    }
    return "unknown panic payload";
}

namespace {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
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
