// Reads arbitrary bytes as an accelerator text and, with the first byte as
// the modifiers, the rest as a saved binding's code. What parses is one
// normalized combination: its text is the description of what is grabbed,
// reads back to the same binding and id, and names a key the backend can
// grab; a saved binding keeps every modifier its flags set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/hotkey/combination.h"
#include "platform/hotkey/key_codes.h"
#include "src/shortcut/accelerator.h"

namespace {

using lumovane::ResolvedShortcut;

void check(bool condition) {
    if (!condition) std::abort();
}

void check_resolved(const ResolvedShortcut& resolved) {
    const platform::hotkey::Combination combination = lumovane::hotkey_combination(resolved);
    check(combination.id == resolved.id);
    check(platform::hotkey::describe(combination) == resolved.accelerator);
    check(platform::hotkey::keysym_for_code(resolved.binding.code).has_value());
    const auto again = lumovane::parse_accelerator(resolved.accelerator);
    check(again.has_value());
    check(again->binding == resolved.binding);
    check(again->accelerator == resolved.accelerator);
    check(again->id == resolved.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = lumovane::parse_accelerator(text)) check_resolved(*parsed);

    if (size == 0) return 0;
    lumovane::DesktopGlobalShortcutBinding binding;
    binding.shift = (data[0] & 1) != 0;
    binding.control = (data[0] & 2) != 0;
    binding.alt = (data[0] & 4) != 0;
    binding.super_key = (data[0] & 8) != 0;
    binding.code = std::string(text.substr(1));
    if (const auto resolved = lumovane::resolve_shortcut_binding(binding)) {
        check_resolved(*resolved);
        // The flags' modifiers are all kept; modifier names written into the
        // code may add theirs, and nothing else does.
        const auto& got = resolved->binding;
        check((got.shift || !binding.shift) && (got.control || !binding.control) && (got.alt || !binding.alt) &&
              (got.super_key || !binding.super_key));
        if (binding.code.find('+') == std::string::npos) {
            check(got.shift == binding.shift && got.control == binding.control && got.alt == binding.alt &&
                  got.super_key == binding.super_key);
        }
        check(binding.control || binding.alt || binding.super_key);
        for (std::string_view refused : {"Enter", "Space", "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp"})
            check(resolved->binding.code != refused);
    }
    return 0;
}
