// Sleep and wake from logind, with a private message bus standing in for the system bus.
#include "app/SystemPowerWatch.h"
#include "app/tests/AppHarness.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <csignal>

namespace
{
/** A connection of its own to the bus at `address`. */
GDBusConnection* connectTo (const juce::String& address)
{
    // GLib requires the error pointer to start as null, and it stays null on success, so the
    // message below is read only after a failure.
    GError* error = nullptr;
    // The message-bus flag makes GDBus register with the bus and receive a unique name. Without it
    // the daemon would not route the connection's signals. The caller owns the returned reference,
    // which is null when the connection fails.
    auto* connection = g_dbus_connection_new_for_address_sync (
        address.toRawUTF8(), static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE (connection, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error (&error);
    return connection;
}

// Broadcasts one signal as whoever owns `connection`. The bus stamps the sender itself, so the
// same call serves for logind and for a program that merely imitates it: path, interface and
// member are identical, and the sender alone differs.
void emitPrepareForSleep (GDBusConnection* connection, bool sleeping)
{
    GError* error = nullptr;
    // The null destination makes this a broadcast. The new variant is floating and the emit call
    // takes it over, so it needs no release here.
    EXPECT_TRUE (g_dbus_connection_emit_signal (connection, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                "PrepareForSleep", g_variant_new ("(b)", sleeping ? TRUE : FALSE), &error));
    g_clear_error (&error);
    // Emitting merely queues the message. The flush writes it out before returning, so signals
    // sent one after another on a connection leave in that order.
    g_dbus_connection_flush_sync (connection, nullptr, nullptr);
}

/** A private message bus in the test's home, with a connection that owns logind's name. */
struct StandInLogind
{
    // The members initialise in the order they are declared, and each needs the one before: the
    // socket path, the daemon listening on it, the address it prints, then the connection.
    // Reordering them would break the start-up.
    juce::File busFile = quillmoor::testing::makeTempFolder ("bus").getChildFile ("system_bus_socket");
    // `--nofork` keeps the daemon as this child process instead of detaching, and
    // `--print-address=1` writes its address to standard output, where readLine picks it up.
    quillmoor::testing::ChildProcess daemon { juce::StringArray { "dbus-daemon", "--session", "--nofork", "--print-address=1",
                                                                  "--address=unix:path=" + busFile.getFullPathName() } };
    // Waiting for this line also waits for the daemon to be ready, since there is no address to
    // connect to before it is printed.
    juce::String address = daemon.readLine (quillmoor::testing::hangLimitMs).trim();
    // If no daemon started, the line does not begin with "unix:" and the connection stays null,
    // which the tests assert on together with the daemon's output.
    GDBusConnection* connection = address.startsWith ("unix:") ? connectTo (address) : nullptr;

    StandInLogind()
    {
        if (connection == nullptr)
            return;

        // Owning the well-known name is what lets a subscriber that filters on logind as sender
        // accept this connection's signals. The call consumes the floating arguments, while the
        // reply belongs to the caller.
        auto* owned = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "RequestName", g_variant_new ("(su)", "org.freedesktop.login1", 0u), G_VARIANT_TYPE ("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // A failed call drops the connection and sets it to null, so a test has one condition to
        // check for every way the set-up can fail.
        if (owned == nullptr)
            g_clear_object (&connection);
        else
            g_variant_unref (owned);
    }

    // The body runs before the members are destroyed, so the connection is released while the
    // daemon object still exists.
    ~StandInLogind()
    {
        if (connection != nullptr)
            g_object_unref (connection);
    }
};
} // namespace

TEST (SystemPowerWatch, SleepAndWakeFromLogindOnlyReachTheCallbacksOnTheMessageThread)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one): GTK's loop carries the bus";

    // Declared first and so destroyed last: the bus outlives everything the test attaches to it.
    StandInLogind bus;
    ASSERT_NE (bus.connection, nullptr) << bus.daemon.output();
    ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toRawUTF8(), 1);
    auto* logind = bus.connection;

    // A program that is not logind sending the same signal.
    auto* impostor = connectTo (bus.address);
    // This second connection has a unique name but does not own logind's, which is the one
    // difference the watch can go by.
    ASSERT_NE (impostor, nullptr);

    juce::StringArray events;
    // The bus address is put into the environment before the watch is first asked for here,
    // because it has to be there when the watch connects.
    auto& watch = quillmoor::SystemPowerWatch::instance();
    // The callbacks copy this lambda, but it refers to `events`, so they must be cleared before
    // `events` goes out of scope. The call with null callbacks further down does that.
    const auto note = [&events] (const char* what)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        events.add (what);
    };
    watch.setCallbacks (&events, [note] { note ("sleep"); }, [note] { note ("wake"); });
    // D-Bus does not keep signals for later subscribers, so anything sent before the watch is
    // subscribed would be lost and the test would wait in vain.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return watch.isWatching(); }, quillmoor::testing::hangLimitMs));

    // If the impostor were believed, `events` would gain an extra "sleep" and the exact comparison
    // below would fail.
    emitPrepareForSleep (impostor, true);
    emitPrepareForSleep (logind, true);
    emitPrepareForSleep (logind, false);
    // At least two rather than exactly two: a surplus event should end the wait and be shown by
    // the comparison, not run into the time limit.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return events.size() >= 2; }, quillmoor::testing::hangLimitMs));
    quillmoor::testing::runMessageLoopUntil ([] { return false; }, 200); // nothing else arrives
    EXPECT_EQ (events, juce::StringArray ({ "sleep", "wake" }));

    // Without callbacks nothing is called.
    watch.setCallbacks (&events, nullptr, nullptr);
    // The watch may stay subscribed, so a genuine signal from logind is sent to show that the
    // cleared callbacks are what keeps the count at 2.
    emitPrepareForSleep (logind, true);
    quillmoor::testing::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_EQ (events.size(), 2);

    g_object_unref (impostor);
}

TEST (SystemPowerWatch, TheProgramLogsSleepAndWakeAndStartsNoRecoveryInThePicker)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    StandInLogind bus;
    ASSERT_NE (bus.connection, nullptr) << bus.daemon.output();
    auto* logind = bus.connection;
    const auto address = bus.address;

    const auto program = quillmoor::testing::buildFolder().getChildFile ("bin/Quillmoor Pro");
    // The address goes into the child's environment alone, so this process keeps its own system
    // bus setting.
    quillmoor::testing::ChildProcess child ({ { program.getFullPathName() }, { { "DBUS_SYSTEM_BUS_ADDRESS", address } }, true });
    // Looks for `text` in the child's output about every 200 ms, using waitForExit as the pause,
    // and runs `meanwhile` after each look that finds nothing. It gives up at the deadline or when
    // the child exits.
    const auto sawLine = [&child] (const juce::String& text, int timeoutMs, const std::function<void()>& meanwhile)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        while (juce::Time::getMillisecondCounter() < deadline && ! child.waitForExit (200))
        {
            // Looking before `meanwhile` means that no further announcement is sent once the line
            // has been logged.
            if (child.output().contains (text))
                return true;
            meanwhile();
        }
        // A last look, for text that arrived during the final pause or just before the child
        // exited.
        return child.output().contains (text);
    };

    // Until the program has subscribed, a sleep goes unseen: announce it until it is logged.
    ASSERT_TRUE (sawLine ("[wake-recovery] System will sleep", quillmoor::testing::hangLimitMs, [&] { emitPrepareForSleep (logind, true); })) << child.output();
    // One wake is enough, because the logged sleep has proved that the program is subscribed.
    emitPrepareForSleep (logind, false);
    EXPECT_TRUE (sawLine ("[wake-recovery] System did wake; starting conditional output health check", quillmoor::testing::hangLimitMs, [] {})) << child.output();

    // An exit code of 0 shows that the program handles the signal and quits in order; a process
    // killed by SIGTERM would not report it.
    child.sendSignal (SIGTERM);
    ASSERT_TRUE (child.waitForExit (quillmoor::testing::hangLimitMs));
    EXPECT_EQ (child.exitCode(), 0) << child.output();
    // Checked after the exit, so that a recovery starting late would still be in the output.
    EXPECT_FALSE (child.output().contains ("Output callback resumed")) << "no recovery in the session picker";
}

TEST (SystemPowerWatch, InASessionWithItsAudioOpenAWakeChecksTheOutputAndFindsItHealthy)
{
    if (! quillmoor::testing::AppHarness::isDisplayAvailable() || std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "needs the display and the JACK server that scripts/test.sh starts";

    StandInLogind bus;
    ASSERT_NE (bus.connection, nullptr) << bus.daemon.output();

    quillmoor::testing::AppHarness::Options options;
    options.page = quillmoor::testing::makeTempFolder ("page");
    // The session needs a page to load, and an empty titled one will do, since the test makes the
    // calls itself.
    options.page->getChildFile ("index.html").replaceWithText ("<!DOCTYPE html><title>session</title>");
    options.clockRate = 20.0;
    options.arguments = { "--driver", "JACK" };
    options.environment = { { "DBUS_SYSTEM_BUS_ADDRESS", bus.address } };
    quillmoor::testing::AppHarness app (options);
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed", quillmoor::testing::hangLimitMs)) << app.output();

    app.call ("app.enterDaw");
    // A JACK server shared by many test processes now and then refuses a client: asked again.
    std::optional<juce::var> opened;
    // Asks up to three times and stops at the first success. A call without a reply leaves
    // `opened` empty and counts as a failed attempt, just like a reply whose success is false.
    for (int attempt = 0; attempt < 3 && ! (opened.has_value() && static_cast<bool> ((*opened)["result"]["success"])); ++attempt)
        opened = app.call ("devices.prepareSessionAudio",
                           quillmoor::testing::parseJson (R"({"inputDeviceId": "system", "outputDeviceId": "system", "sampleRate": 48000})"), quillmoor::testing::hangLimitMs);
    ASSERT_TRUE (opened.has_value() && static_cast<bool> ((*opened)["result"]["success"])) << app.output();

    // Until the program has subscribed, a sleep goes unseen: announce it until it is logged.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        // Each round sends one sleep and then gives the log 200 ms to show it, so the
        // announcements stop soon after the first one is seen.
        emitPrepareForSleep (bus.connection, true);
        return app.waitForOutput ("[wake-recovery] System will sleep", 200);
    }, quillmoor::testing::hangLimitMs)) << app.output();
    emitPrepareForSleep (bus.connection, false);

    EXPECT_TRUE (app.waitForOutput ("[wake-recovery] System did wake; starting conditional output health check")) << app.output();
    EXPECT_TRUE (app.waitForOutput ("[wake-recovery] Output callback resumed normally; no restart needed")) << app.output();
    // A healthy output must not show the page any recovery, so no such push may have arrived by
    // the time the check has reported.
    EXPECT_TRUE (app.pushesOf ("audioDeviceRecoveryState").isEmpty());

    // In a session the page is asked before quitting; this one agrees.
    app.child().sendSignal (SIGTERM);
    // The answer must follow the question: the push is awaited before the quit is confirmed.
    ASSERT_TRUE (app.waitForPush ("appQuitRequested").has_value()) << app.output();
    // The reply is not examined, because the exit that follows is what shows the confirmation was
    // accepted.
    app.call ("app.confirmQuit", {}, 2000);
    ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();
    EXPECT_EQ (app.child().exitCode(), 0);
}
