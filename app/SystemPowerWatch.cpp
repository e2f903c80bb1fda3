// Not part of the unity build: GLib's headers stay out of the framework's translation units.
#include "app/SystemPowerWatch.h"

#include "app/webview/GtkRuntime.h"
#include "diagnostics/ProgramLog.h"

#include <gio/gio.h>

#include <map>

namespace quillmoor
{
namespace
{
constexpr const char* logindName = "org.freedesktop.login1";
} // namespace

// Moves once from idle through connecting to watching or unavailable. Nothing leads back to idle,
// so a failed attempt is not repeated.
struct SystemPowerWatch::Impl
{
    struct Callbacks
    {
        std::function<void()> willSleep, didWake;
    };

    enum class State { idle, connecting, watching, unavailable };

    State state = State::idle;
    // Keyed by the owner's address, which serves only as an identity and is never dereferenced.
    std::map<const void*, Callbacks> callbacks;
    GDBusConnection* connection = nullptr;
    guint subscription = 0;

    void start()
    {
        if (state != State::idle)
            return;

        // GLib's default context runs from the framework's loop only while GTK runs.
        if (! webview::gtkruntime::start())
        {
            state = State::unavailable;
            logLine ("[wake-recovery] sleep and wake are not watched: no GLib main loop (no display)");
            return;
        }

        state = State::connecting;
        g_bus_get (G_BUS_TYPE_SYSTEM, nullptr, &Impl::busReady, this);
    }

    static void busReady (GObject*, GAsyncResult* result, gpointer data)
    {
        auto& self = *static_cast<Impl*> (data);
        GError* error = nullptr;
        // The finish call hands over a reference to the connection, kept for the life of the
        // process; on failure it returns null and fills the error.
        self.connection = g_bus_get_finish (result, &error);

        if (self.connection == nullptr)
        {
            self.state = State::unavailable;
            logLine (juce::String ("[wake-recovery] no system bus; sleep and wake are not watched (")
                     + (error != nullptr ? error->message : "unknown error") + ")");
            g_clear_error (&error);
            return;
        }

        // A bus that goes away must not end the program.
        g_dbus_connection_set_exit_on_close (self.connection, FALSE);

        // Subscribing comes before the owner query, so a signal sent in between is not lost. It
        // also succeeds when nobody owns the name, hence the separate question whether logind is
        // there.
        self.subscription = g_dbus_connection_signal_subscribe (self.connection, logindName, "org.freedesktop.login1.Manager",
                                                                "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                                                G_DBUS_SIGNAL_FLAGS_NONE, &Impl::prepareForSleep, data, nullptr);

        // The bus itself answers this and reports an error for a name without an owner. The call
        // takes over the floating argument variant. A timeout after 5000 ms ends in the same
        // branch as a missing logind.
        g_dbus_connection_call (self.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                                g_variant_new ("(s)", logindName), G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                &Impl::logindOwnerKnown, data);
    }

    static void logindOwnerKnown (GObject* source, GAsyncResult* result, gpointer data)
    {
        auto& self = *static_cast<Impl*> (data);
        GError* error = nullptr;

        if (auto* reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error))
        {
            // Only the fact that an owner exists matters; the reply is owned here and must be
            // released unread.
            g_variant_unref (reply);
            self.state = State::watching;
            return;
        }

        g_clear_error (&error);
        g_dbus_connection_signal_unsubscribe (self.connection, self.subscription);
        self.subscription = 0;
        self.state = State::unavailable;
        logLine ("[wake-recovery] logind is not on the system bus; sleep and wake are not watched");
    }

    static void prepareForSleep (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data)
    {
        // Reading a variant with a format that does not match its type is a programming error in
        // GLib, so other payloads are dropped first.
        if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(b)")))
            return;

        gboolean sleeping = FALSE;
        g_variant_get (parameters, "(b)", &sleeping);

        // A copy: a callback may change the set.
        const auto current = static_cast<Impl*> (data)->callbacks;

        // Because the round runs over the copy, an owner removed by an earlier callback is still
        // called once more with its old functions.
        for (const auto& [owner, functions] : current)
        {
            // One of the two may be empty, since an entry is removed only when both are.
            const auto& function = sleeping ? functions.willSleep : functions.didWake;
            if (function != nullptr)
                function();
        }
    }
};

SystemPowerWatch& SystemPowerWatch::instance()
{
    // Lives until the process ends: GLib may still hold its address in a pending call.
    static auto* watch = new SystemPowerWatch();
    return *watch;
}

SystemPowerWatch::SystemPowerWatch() : impl (std::make_unique<Impl>())
{
}

SystemPowerWatch::~SystemPowerWatch() = default;

void SystemPowerWatch::setCallbacks (const void* owner, std::function<void()> willSleep, std::function<void()> didWake)
{
    // Returning here means that a removal never opens the bus connection.
    if (willSleep == nullptr && didWake == nullptr)
    {
        impl->callbacks.erase (owner);
        return;
    }

    impl->callbacks[owner] = { std::move (willSleep), std::move (didWake) };
    impl->start();
}

bool SystemPowerWatch::isWatching() const noexcept
{
    // Still false while connecting, although a signal may already reach the callbacks then.
    return impl->state == Impl::State::watching;
}
} // namespace quillmoor
