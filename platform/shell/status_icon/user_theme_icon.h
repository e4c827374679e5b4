#pragma once
// The item's symbolic icon laid in the user's icon theme, where a host that
// looks icons up by name in the desktop's theme finds it (KDE Plasma, which
// colours such an icon by its panel's style).

#include <filesystem>
#include <string>

#include "platform/shell/status_icon/status_icon.h"

namespace platform::shell::status_icon {

// Where a theme keeps a symbolic status icon, below the theme tree.
std::filesystem::path status_icon_file(const std::string& name);

// How a host that looks the icon up by its name in the desktop's theme is
// to be given it.
enum class ThemeIconForm {
    ByName,     // the theme finds the item's own icon by its name
    OwnFolder,  // by its name in the item's own theme tree, the theme having none of that name
    Pixmap,     // not by name: what lies at its place in the theme would be found instead
};

struct UserThemeIcon {
    ThemeIconForm form = ThemeIconForm::Pixmap;
    // Why the theme does not find the item's own icon; empty when it does.
    std::string warning{};
};

// Lays `icon` from its own theme tree under `data_home`/icons. A file there
// with other bytes (an empty one, another drawing) is replaced; one with the
// same bytes is kept. Where the place cannot take the file (a folder there,
// a folder that cannot be written), hosts are left to the icon's own tree,
// or to its pixmap while something else lies at that place.
// `found_elsewhere`: the theme finds the name when nothing lies there (an
// install laid it in a system folder), and nothing is laid then. Folders it
// makes are the user's alone, as is the file; folders already there are
// left as they are.
UserThemeIcon lay_in_user_theme(const TemplateIcon& icon, const std::filesystem::path& data_home,
                                bool found_elsewhere);

}  // namespace platform::shell::status_icon
