#pragma once
// The application's fixed identity, shared by every module that needs a
// directory, a bus name or a file name before the application context exists.

#include <string_view>

namespace lumovane {

inline constexpr std::string_view kAppIdentifier = "com.lumovane.desktop";
inline constexpr std::string_view kProductName = "Lumovane";
inline constexpr std::string_view kAppVersion = "1.5.0";

}  // namespace lumovane
