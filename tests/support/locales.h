#pragma once
// Every locale, in the fixed order, for tests that check each language.

#include <array>

#include "src/settings/runtime_config.h"

namespace test_support {

inline constexpr std::array<lumovane::Locale, lumovane::kLocaleCount> kAllLocales = {
    lumovane::Locale::En, lumovane::Locale::Zh,   lumovane::Locale::Ja, lumovane::Locale::Ko, lumovane::Locale::De,
    lumovane::Locale::Es, lumovane::Locale::PtBr, lumovane::Locale::Fr, lumovane::Locale::It};

}  // namespace test_support
