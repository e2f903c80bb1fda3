/*
 * Keeps the process-wide hooks through which open, quit and microphone requests reach the
 * application. The open and quit hooks each hold one function: installing replaces the last one,
 * and delivering reports whether a hook took the request. They have no lock; only the start-up
 * delay is atomic.
 */
#include "app/StartupHooks.h"

#include "diagnostics/ProgramLog.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace quillmoor
{
namespace
{
std::function<void (const juce::String&)>& openDocumentsFunction()
{
    static std::function<void (const juce::String&)> function;
    return function;
}

struct StartupQuitHook
{
    // Kept apart from the function, so a hook installed with an empty function still takes the
    // quit event.
    bool installed = false;
    std::function<void()> function;
};

StartupQuitHook& startupQuitHook()
{
    static StartupQuitHook hook;
    return hook;
}
} // namespace

namespace opendocuments
{
void install (std::function<void (const juce::String&)> openFunction)
{
    openDocumentsFunction() = std::move (openFunction);
}

void uninstall()
{
    openDocumentsFunction() = nullptr;
}

bool deliver (const juce::String& path)
{
    // A copy: the function may uninstall the hook.
    if (auto function = openDocumentsFunction())
    {
        function (path);
        return true;
    }

    return false;
}
} // namespace opendocuments

namespace startupquit
{
void install (std::function<void()> quitFunction)
{
    auto& hook = startupQuitHook();
    hook.function = std::move (quitFunction);
    hook.installed = true;
}

void uninstall()
{
    auto& hook = startupQuitHook();
    hook.installed = false;
    hook.function = nullptr;
}

bool isInstalled()
{
    return startupQuitHook().installed;
}

bool deliverQuitEvent()
{
    auto& hook = startupQuitHook();
    if (! hook.installed)
        return false;

    logLine ("[Quillmoor][lifecycle] quit event during startup");

    // Called through a copy, since the function may uninstall the hook and so destroy the stored
    // one while it runs.
    if (auto function = hook.function)
        function();

    return true;
}
} // namespace startupquit

namespace startupdelay
{
namespace
{
std::atomic<int> beforeDiagnosticsMs { 0 };
}

void setBeforeDiagnostics (int milliseconds)
{
    // A negative pause counts as none.
    beforeDiagnosticsMs = std::max (0, milliseconds);
}

void waitBeforeDiagnostics()
{
    if (const auto ms = beforeDiagnosticsMs.load(); ms > 0)
        juce::Thread::sleep (ms);
}
} // namespace startupdelay

namespace microphonepermission
{
int accessStatus()
{
    return 0;
}

void request (std::function<void (bool)> completion)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // The completion is then never called, so a caller must not depend on an answer.
    if (messageManager == nullptr || messageManager->hasStopMessageBeenSent())
        return;

    auto holder = std::make_shared<std::function<void (bool)>> (std::move (completion));
    juce::MessageManager::callAsync ([holder]
    {
        // An empty completion is allowed and does nothing.
        if (*holder != nullptr)
            (*holder) (true);
    });
}
} // namespace microphonepermission
} // namespace quillmoor
