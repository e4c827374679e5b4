#pragma once
// The page files of this directory, compiled in as constants (UTF-8 bytes,
// unchanged). Names are the file paths with every non-identifier character
// replaced by an underscore.

#include <string_view>

namespace lumovane::page_assets {

extern const std::string_view common_card_css;
extern const std::string_view common_invoke_desktop_js;

extern const std::string_view startup_loading_page_html;
extern const std::string_view startup_loading_style_css;
extern const std::string_view startup_loading_texts_json;

extern const std::string_view startup_error_page_html;
extern const std::string_view startup_error_recovery_section_html;
extern const std::string_view startup_error_recovery_js;
extern const std::string_view startup_error_style_css;
extern const std::string_view startup_error_texts_json;

extern const std::string_view remote_recovery_page_html;
extern const std::string_view remote_recovery_style_css;
extern const std::string_view remote_recovery_texts_json;

}  // namespace lumovane::page_assets
