// The XEmbed backend: a GtkStatusIcon, which docks whenever a tray manager
// runs on the display.

#include "platform/shell/status_icon/xembed_icon.h"

#include <gtk/gtk.h>

#include <vector>

#include "platform/shell/icon_pixbuf.h"
#include "platform/shell/status_icon/icon_record.h"
#include "platform/shell/status_icon/status_icon.h"

namespace platform::shell {
namespace status_icon {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// When GTK has no geometry to give, the pointer's position stands in, which for a click is about
// where the icon is.
UnitRect status_icon_rect(GtkStatusIcon* icon) {
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr))
        return UnitRect{area.x, area.y, PixelUnit::Logical, area.width, area.height, PixelUnit::Logical};
    return pointer_rect();
}

// Toolkit buttons are numbered with 2 as the middle and 3 as the right one; higher numbers, such
// as 8, become Other.
MouseButton button_of(guint button) {
    switch (button) {
        case 1: return MouseButton::Left;
        case 2: return MouseButton::Middle;
        case 3: return MouseButton::Right;
        default: return MouseButton::Other;
    }
}

gboolean on_status_icon_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer data) {
    // Holds the record until the function returns, since the owner's handler may remove the icon
    // during deliver. The record must therefore be owned by a shared_ptr.
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    using Toolkit = StatusIconClicks::Toolkit;
    Toolkit kind = Toolkit::Press;
    if (button->type == GDK_2BUTTON_PRESS) kind = Toolkit::DoublePress;
    if (button->type == GDK_3BUTTON_PRESS) kind = Toolkit::TriplePress;
    if (button->type == GDK_BUTTON_RELEASE) kind = Toolkit::Release;
    // Press and release share this handler, so the classifier sees both in the order they came,
    // which its pairing of double clicks needs.
    const auto counted = keep->clicks.classify(kind, button->button);
    StatusIconEvent event;
    event.kind = counted.kind;
    event.button = button_of(button->button);
    event.state = counted.state;
    event.rect = status_icon_rect(icon);
    deliver(*keep, event);
    return TRUE;
}

// The image nearest to `size` from above (GTK scales it down to fit), else
// the largest.
const Icon* image_for(const std::vector<Icon>& images, int size) {
    const Icon* best = nullptr;
    for (const Icon& icon : images) {
        if (!best) {
            best = &icon;
            continue;
        }
        const bool fits = icon.width >= size;
        const bool best_fits = best->width >= size;
        // An image that fits beats one that does not; of two that fit the narrower wins, of two
        // that do not the wider. With widths 16, 32 and 64, size 24 gives 32 and size 128 gives
        // 64. Equal widths keep the earlier image.
        if (fits != best_fits ? fits : (fits ? icon.width < best->width : icon.width > best->width)) best = &icon;
    }
    return best;
}

void set_image_for_size(GtkStatusIcon* icon, const std::vector<Icon>& images, int size) {
    const Icon* image = image_for(images, size);
    if (!image) return;
    // If the image cannot be converted, the icon keeps the one it had.
    if (auto pixbuf = pixbuf_from_icon(*image)) gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
}

gboolean on_status_icon_size(GtkStatusIcon* icon, gint size, gpointer data) {
    set_image_for_size(icon, static_cast<IconRecord*>(data)->options.images, size);
    // GTK scales the image when it is larger than the tray's size.
    return FALSE;
}

void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    // follow_state can release the XEmbed icon and call the owner, so the record is held until it
    // returns.
    auto keep = static_cast<IconRecord*>(data)->shared_from_this();
    follow_state(*keep);
}

}  // namespace

void build_xembed(IconRecord& record) {
    // Visible from its creation on: it docks whenever a tray manager runs.
    // (No name is set: on an icon already shown, gtk_status_icon_set_name
    // unrealizes and shows its window again, which leaves the toolkit's
    // update freeze unbalanced and logs a critical once a tray embeds it.)
    record.xembed = GRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
    GtkStatusIcon* icon = record.xembed.get();
    // Gives the first image for the size known now; later sizes come through the size-changed
    // handler.
    set_image_for_size(icon, record.options.images, gtk_status_icon_get_size(icon));
    gtk_status_icon_set_title(icon, record.options.title.c_str());
    retell_xembed_tooltip(record);
    // The handlers get a bare pointer to the record and take no reference to it, so release_xembed
    // has to disconnect them before the record goes. They are connected last, so the set-up above
    // does not call them.
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_icon_button), &record);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_icon_button), &record);
    g_signal_connect(icon, "size-changed", G_CALLBACK(on_status_icon_size), &record);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_status_icon_embedded), &record);
}

void retell_xembed_tooltip(IconRecord& record) {
    if (!record.xembed) return;
    const std::string& tooltip = record.options.tooltip;
    // A null text takes the tooltip away.
    gtk_status_icon_set_tooltip_text(record.xembed.get(), tooltip.empty() ? nullptr : tooltip.c_str());
}

void release_xembed(IconRecord& record) {
    if (!record.xembed) return;
    // Disconnected before hiding: hiding can change the embedded property, whose handler would
    // enter follow_state in the middle of the release.
    g_signal_handlers_disconnect_by_data(record.xembed.get(), &record);
    gtk_status_icon_set_visible(record.xembed.get(), FALSE);
    record.xembed.reset();
}

bool xembed_embedded(const IconRecord& record) {
    return record.xembed && gtk_status_icon_is_embedded(record.xembed.get());
}

#pragma GCC diagnostic pop

}  // namespace status_icon

// For a double click GTK sends press, release, press, double press, release. These come out as
// Click pressed, Click released, Click pressed, DoubleClick pressed, DoubleClick released. A
// triple press sets the button again, so its release counts as DoubleClick too.
StatusIconClicks::Kind StatusIconClicks::classify(Toolkit event, unsigned button) {
    switch (event) {
        case Toolkit::Press:
            return {StatusIconEventKind::Click, ButtonState::Pressed};
        case Toolkit::DoublePress:
        case Toolkit::TriplePress:
            multi_press_ = button;
            return {StatusIconEventKind::DoubleClick, ButtonState::Pressed};
        case Toolkit::Release:
            // An empty optional equals no button, so a plain release falls through to Click. So
            // does the release of another button, which leaves the pending one in place for its
            // own release.
            if (multi_press_ == button) {
                multi_press_.reset();
                return {StatusIconEventKind::DoubleClick, ButtonState::Released};
            }
            return {StatusIconEventKind::Click, ButtonState::Released};
    }
    // Reached only by a value outside the enumeration.
    return {StatusIconEventKind::Click, ButtonState::Released};
}

}  // namespace platform::shell
