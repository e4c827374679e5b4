#include "platform/services/notifications.h"

#include <canberra.h>
#include <gio/gio.h>

#include <mutex>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/glib_ptr.h"
#include "platform/core/html_escape.h"
#include "platform/core/utf8.h"

namespace platform::services {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Bounds each bus call, so a hung server cannot keep a delivery alive.
constexpr int kCallTimeoutMs = 10000;

std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace

struct NotificationClient::Shared {
    std::string app_name;
    NotificationIcon icon;
    IconThemeQuery theme_has_icon;
    SoundPlayer player;
    std::mutex mutex;
    DeliveryObserver observer;

    void report(const Result<unsigned>& outcome) {
        DeliveryObserver copy;
        {
            std::lock_guard lock(mutex);
            copy = observer;
        }
        if (copy) copy(outcome);
    }
};

namespace {

// One delivery as it moves through its asynchronous steps on the main loop.
struct Delivery {
    std::shared_ptr<NotificationClient::Shared> shared;
    Notification notification;
    GRef<GDBusConnection> bus;
    bool server_plays_sound = false;
    bool server_reads_markup = false;
};

// The app_icon argument and the image-path hint (a file URI) of one delivery.
struct IconChoice {
    std::string app_icon;
    std::string image_uri;
};

IconChoice choose_icon(const NotificationClient::Shared& shared) {
    const NotificationIcon& icon = shared.icon;
    if (!icon.theme_name.empty() && shared.theme_has_icon && shared.theme_has_icon(icon.theme_name))
        return {icon.theme_name, {}};
    // A name no theme has would be drawn as a missing image; a file that is
    // not there as well, so then the server's own default is left to show.
    std::error_code error;
    if (!icon.image_file || !std::filesystem::is_regular_file(*icon.image_file, error)) return {};
    GCharPtr uri(g_filename_to_uri(icon.image_file->c_str(), nullptr, nullptr));
    return {{}, uri ? utf8::make_valid(uri.get()) : std::string()};
}

void finish(std::unique_ptr<Delivery> delivery, Result<unsigned> outcome) {
    delivery->shared->report(outcome);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    if (!reply) {
        finish(std::move(delivery), make_error(error_text(error.get())));
        return;
    }
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    // The server has it; a server that plays no sounds leaves the sound to us.
    if (delivery->notification.sound_file && !delivery->server_plays_sound && delivery->shared->player)
        delivery->shared->player(*delivery->notification.sound_file);
    finish(std::move(delivery), static_cast<unsigned>(id));
}

void send_notify(std::unique_ptr<Delivery> delivery) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (delivery->notification.sound_file && delivery->server_plays_sound) {
        std::string path = utf8::make_valid(delivery->notification.sound_file->string());
        g_variant_builder_add(&hints, "{sv}", "sound-file", g_variant_new_string(path.c_str()));
    }
    const NotificationClient::Shared& shared = *delivery->shared;
    const IconChoice icon = choose_icon(shared);
    if (!icon.image_uri.empty())
        g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon.image_uri.c_str()));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    std::string app_name = utf8::make_valid(shared.app_name);
    std::string app_icon = utf8::make_valid(icon.app_icon);
    // The summary is never markup; the body is for servers that say so.
    std::string summary = utf8::make_valid(delivery->notification.summary);
    std::string body = utf8::make_valid(delivery->notification.body);
    if (delivery->server_reads_markup) body = html_escape(body, MarkupEscapes::StartsOnly);
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, app_icon.c_str(), summary.c_str(),
                                   body.c_str(), &actions, &hints, -1);
    GDBusConnection* bus = delivery->bus.get();
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified, delivery.release());
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
    // A server that cannot list its capabilities is taken to play no sounds
    // and to read no markup.
    if (reply) {
        GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
        for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
            const gchar* capability = nullptr;
            g_variant_get_child(list.get(), i, "&s", &capability);
            if (g_strcmp0(capability, "sound") == 0) delivery->server_plays_sound = true;
            if (g_strcmp0(capability, "body-markup") == 0) delivery->server_reads_markup = true;
        }
    }
    send_notify(std::move(delivery));
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    GErrorPtr error;
    delivery->bus = GRef<GDBusConnection>::adopt(g_bus_get_finish(result, GErrorOut(error)));
    if (!delivery->bus) {
        finish(std::move(delivery), make_error("session bus is not available: " + error_text(error.get())));
        return;
    }
    // Asked at every delivery: whether the body is read as markup decides
    // what is sent, and the server may have been replaced since.
    GDBusConnection* bus = delivery->bus.get();
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_capabilities, delivery.release());
}

}  // namespace

NotificationClient::NotificationClient(std::string app_name, NotificationIcon icon, IconThemeQuery theme_has_icon,
                                       SoundPlayer player)
    : shared_(std::make_shared<Shared>()) {
    shared_->app_name = std::move(app_name);
    shared_->icon = std::move(icon);
    shared_->theme_has_icon = std::move(theme_has_icon);
    shared_->player = std::move(player);
}

void NotificationClient::set_delivery_observer(DeliveryObserver observer) {
    std::lock_guard lock(shared_->mutex);
    shared_->observer = std::move(observer);
}

Status NotificationClient::show(Notification notification) const {
    auto delivery = std::make_unique<Delivery>();
    delivery->shared = shared_;
    delivery->notification = std::move(notification);
    // Posted even from the main thread: the bus calls' replies arrive on the
    // main context, whichever thread asked.
    bool posted = async::MainThread::post([delivery = std::move(delivery)]() mutable {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, delivery.release());
    });
    if (!posted) return make_error(async::MainThread::not_running_text());
    return {};
}

SoundPlayer canberra_sound_player() {
    return [](const std::filesystem::path& file) {
        // Opening the context talks to the sound server, so it runs off the
        // main thread; one context serves every sound of the process.
        (void)async::Runtime::shared().spawn_blocking([file] {
            static std::mutex mutex;
            static ca_context* context = nullptr;
            std::lock_guard lock(mutex);
            if (!context && ca_context_create(&context) != CA_SUCCESS) {
                context = nullptr;
                return;
            }
            (void)ca_context_play(context, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_EVENT_DESCRIPTION,
                                  "notification", nullptr);
        });
    };
}

}  // namespace platform::services
