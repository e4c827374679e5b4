#include "platform/services/single_instance.h"

#include <gio/gio.h>
#include <malloc.h>
#include <pthread.h>

#include <exception>
#include <mutex>
#include <thread>

#include "platform/core/glib_ptr.h"

namespace platform::services {
namespace {

constexpr guint32 kRequestNameDoNotQueue = 4;
constexpr guint32 kReplyPrimaryOwner = 1;
constexpr guint32 kReplyExists = 3;
constexpr guint32 kReplyAlreadyOwner = 4;

std::string introspection_xml(const SingleInstanceNames& names) {
    return "<node><interface name='" + names.interface_name + "'><method name='" + names.method +
           "'><arg type='as' name='argv' direction='in'/>"
           "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
}

}  // namespace

struct SingleInstance::State {
    std::mutex mutex;
    GRef<GDBusConnection> connection;
    guint registration_id = 0;
    bool released = false;
    std::string bus_name;
    SecondLaunchHandler handler;
    SecondLaunchLimits limits;
    GMainContextPtr context{g_main_context_new()};
    GMainLoopPtr loop{g_main_loop_new(context.get(), FALSE)};
    std::thread thread;
};

namespace {

// Runs on the service thread: the object was registered with its context as
// the thread-default one.
void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* state = static_cast<SingleInstance::State*>(user_data);
    // The size of the message as it came, known without reading it: a flood
    // costs neither copies nor the handler's time, which the next launch
    // would wait for.
    const gsize size = g_variant_get_size(parameters);
    if (state->limits.max_bytes > 0 && size > state->limits.max_bytes) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                              "the hand-over is larger than %zu bytes", state->limits.max_bytes);
        // The message is freed once this call has returned, and the
        // allocator would keep its pages; they are given back then.
        GSourcePtr trim(g_idle_source_new());
        g_source_set_callback(
            trim.get(),
            [](gpointer) -> gboolean {
                ::malloc_trim(0);
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
        g_source_attach(trim.get(), state->context.get());
        if (!state->limits.on_refused) return;
        try {
            state->limits.on_refused(size);
        } catch (...) {
            // As for the handler below.
        }
        return;
    }
    // GDBus has already checked the signature against the introspection data.
    const gchar** raw_argv = nullptr;
    const gchar* raw_cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &raw_argv, &raw_cwd);
    // The array is ours; the strings in it belong to the parameters.
    const std::unique_ptr<const gchar*, GReleaser<g_free>> argv_array(raw_argv);
    std::vector<std::string> arguments;
    for (const gchar** p = raw_argv; p && *p; ++p) arguments.emplace_back(*p);
    std::string cwd = raw_cwd ? raw_cwd : "";
    // Answer first: the second launch exits as soon as it is answered, even
    // when the handler then waits for the main thread.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!state->handler) return;
    try {
        state->handler(std::move(arguments), std::move(cwd));
    } catch (...) {
        // An exception must not unwind through GDBus' C frames.
    }
}

const GDBusInterfaceVTable kVTable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

InstanceClaim claim_single_instance(const SingleInstanceNames& names, const std::vector<std::string>& arguments,
                                    SecondLaunchHandler handler, SecondLaunchLimits limits) {
    const std::string object_path = object_path_of(names);
    auto connection = connect_private_session_bus();
    if (!connection) return {};

    GErrorPtr error;
    const std::unique_ptr<GDBusNodeInfo, GReleaser<g_dbus_node_info_unref>> node(
        g_dbus_node_info_new_for_xml(introspection_xml(names).c_str(), GErrorOut(error)));
    if (!node) return {};

    auto state = std::make_shared<SingleInstance::State>();
    state->bus_name = names.bus_name;
    state->handler = std::move(handler);
    state->limits = std::move(limits);

    g_main_context_push_thread_default(state->context.get());
    guint id = g_dbus_connection_register_object(connection.get(), object_path.c_str(), node->interfaces[0], &kVTable,
                                                 state.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(state->context.get());
    if (id == 0) {
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        return {};
    }

    GVariantPtr reply =
        call_bus_daemon(connection.get(), "RequestName",
                        g_variant_new("(su)", names.bus_name.c_str(), kRequestNameDoNotQueue), G_VARIANT_TYPE("(u)"));
    guint32 answer = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &answer);

    if (answer == kReplyPrimaryOwner || answer == kReplyAlreadyOwner) {
        state->connection = std::move(connection);
        state->registration_id = id;
        state->thread = std::thread([state] {
            pthread_setname_np(pthread_self(), "single-instance");
            g_main_context_push_thread_default(state->context.get());
            g_main_loop_run(state->loop.get());
            g_main_context_pop_thread_default(state->context.get());
        });
        InstanceClaim claim;
        claim.role = InstanceRole::Primary;
        claim.guard = std::make_unique<SingleInstance>(state);
        return claim;
    }

    g_dbus_connection_unregister_object(connection.get(), id);
    InstanceClaim claim;
    if (answer == kReplyExists) {
        claim.refusal = hand_over(connection.get(), names, arguments);
        claim.role = InstanceRole::SecondLaunch;
    }
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return claim;
}

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
    release();
    // Not joined: the handler may be waiting for the thread that destroys
    // this guard. The thread holds its own reference to the state.
    if (state_->thread.joinable()) state_->thread.detach();
}

void SingleInstance::release() {
    GRef<GDBusConnection> connection;
    guint id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->released) return;
        state_->released = true;
        connection = std::move(state_->connection);
        id = state_->registration_id;
    }
    if (connection) {
        GVariantPtr reply = call_bus_daemon(connection.get(), "ReleaseName",
                                            g_variant_new("(s)", state_->bus_name.c_str()), G_VARIANT_TYPE("(u)"));
        g_dbus_connection_unregister_object(connection.get(), id);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    g_main_loop_quit(state_->loop.get());
}

}  // namespace platform::services
