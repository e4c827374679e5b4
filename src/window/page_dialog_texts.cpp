#include "src/window/page_dialog_texts.h"

#include "pages/page_assets.h"
#include "src/texts/text_table.h"

namespace lumovane {

const std::string& page_dialogs_stop_label(Locale locale) {
    static const TextTable table = TextTable::parse_builtin(page_assets::page_dialogs_texts_json, {"stopDialogs"});
    return table.text(locale, "stopDialogs");
}

}  // namespace lumovane
