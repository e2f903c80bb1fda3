/*
 * Starts a private dbus-daemon and, on request, a gnome-keyring-daemon, and points this process at
 * that bus. The order matters: the bus reports its address, the environment variable is set from
 * it, and only then does the keyring start. Teardown runs the other way round. Failures are
 * recorded without throwing, so a test has to ask ready() before it goes on.
 */
#include "services/tests/KeyringTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace quillmoor::services::testing
{
namespace
{
/** A session bus that only routes messages: no service directories, so no Secret Service
    is started on demand. */
juce::File writeBusConfiguration (const juce::File& folder)
{
    const auto file = folder.getChildFile ("bus.conf");
    file.replaceWithText (R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + folder.getChildFile ("bus").getFullPathName() + R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return file;
}

// Asks the bus itself, not the service. A call that fails or times out also gives false, so false
// does not prove that the bus is up.
bool nameHasOwner (const juce::String& name)
{
    const auto run = quillmoor::testing::runToEnd ({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus.NameHasOwner", "string:" + name },
                                                   10000);
    return run.succeeded() && run.output.contains ("boolean true");
}
} // namespace

PrivateSessionBus::PrivateSessionBus (Keyring wanted)
{
    const auto folder = quillmoor::testing::makeTempFolder ("session-bus");
    // --nofork keeps the daemon as the direct child, so the handle owns the real process, and
    // --print-address=1 sends the address to its standard output.
    bus = std::make_unique<quillmoor::testing::ChildProcess> (
        juce::StringArray { "dbus-daemon", "--config-file=" + writeBusConfiguration (folder).getFullPathName(), "--nofork", "--print-address=1" });
    busAddress = bus->readLine (10000).trim();
    if (! busAddress.startsWith ("unix:"))
    {
        ADD_FAILURE() << "the private bus did not start: " << bus->errorOutput();
        return;
    }
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", busAddress.toRawUTF8(), 1);

    if (wanted == Keyring::unlocked)
    {
        quillmoor::testing::ChildProcess::Options options;
        options.arguments = { "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" };
        // With --unlock the daemon reads the password from standard input.
        options.standardInput = "keyring password of the test";
        keyring = std::make_unique<quillmoor::testing::ChildProcess> (options);

        // A started process is not yet a usable service: it can be reached only once it owns its
        // name.
        if (! quillmoor::testing::runMessageLoopUntil ([] { return nameHasOwner ("org.freedesktop.secrets"); }, 30000))
        {
            ADD_FAILURE() << "the keyring did not come up: " << keyring->errorOutput();
            return;
        }
    }
    isReady = true;
}

PrivateSessionBus::~PrivateSessionBus()
{
    keyring.reset();
    bus.reset();
}

void PrivateSessionBus::stopKeyring()
{
    keyring.reset();
    quillmoor::testing::runMessageLoopUntil ([] { return ! nameHasOwner ("org.freedesktop.secrets"); }, 10000);
}

juce::String PrivateSessionBus::lookupSignInSecret() const
{
    return quillmoor::testing::runToEnd ({ "secret-tool", "lookup", "application", "quillmoor-pro", "item", "sign-in" }, 20000).output;
}
juce::StringArray filesHolding (const juce::File& folder, const juce::String& text)
{
    juce::StringArray found;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
    {
        struct stat info {};
        // lstat judges a link as a link, and the type test comes before the file is opened,
        // because reading a FIFO could block. Files above 64 MiB (67108864 bytes) are skipped.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > (64 << 20))
            continue;
        if (file.loadFileAsString().contains (text))
            found.add (file.getFullPathName());
    }
    return found;
}
} // namespace quillmoor::services::testing
