/*
 * Runs one of two jobs in a JUCE application, a parameter probe or a plug-in scan, chosen in
 * initialise() from the command line. main() prepares the environment, the log and the application
 * factory, then hands over to JUCE, which calls initialise(). A job that does not start quits at
 * once; otherwise the message loop keeps the process alive.
 */
#include "scanworker/PluginScanWorkerMain.h"

#include "audioengine/engine/PluginManager.h"
#include "foundation/Folders.h"
#include "foundation/LogPrefixing.h"
#include "foundation/Version.h"
#include "scanworker/AuParameterProbe.h"

#include <cstdlib>

namespace quillmoor
{
const juce::String QuillmoorPluginScanWorkerApplication::getApplicationVersion()
{
    return versionText;
}

void QuillmoorPluginScanWorkerApplication::initialise (const juce::String& commandLine)
{
    const auto arguments = getCommandLineParameterArray();

    if (! arguments.isEmpty() && arguments[0] == AuParameterProbe::commandLineSwitch)
    {
        // The callback stops the message loop, so quit() is needed only when no probe started.
        if (! AuParameterProbe::startWorker (arguments, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); }))
            quit();

        return;
    }

    if (! audioengine::PluginManager::startChildProcessPluginScan (commandLine))
        quit();
}
} // namespace quillmoor

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new quillmoor::QuillmoorPluginScanWorkerApplication();
}

int main (int argc, char* argv[])
{
    // Temporary files (a plug-in format's resources among them) go to the product's private
    // folder, never the shared /tmp.
    if (const auto temporary = quillmoor::folders::temporaryFolder(); temporary != juce::File())
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);

    quillmoor::installLogPrefixing();
    // JUCE creates the application through this pointer, so it must be set before main() is
    // called.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
