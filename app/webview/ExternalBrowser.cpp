/*
 * Sends web addresses out of the app: openInUserBrowser() asks judgeNavigation() first and only
 * then calls the function in the slot, so a replacement opener gets the same filtered addresses as
 * the default one, which spawns xdg-open.
 */
#include "app/webview/ExternalBrowser.h"

#include "app/webview/NavigationRules.h"

#include <glib.h>

#include <iostream>

namespace quillmoor::webview
{
ExternalUrlOpener& externalUrlOpenerSlot()
{
    static ExternalUrlOpener opener = [] (const juce::String& url) { launchInUserBrowser (url); };
    return opener;
}

void openInUserBrowser (const juce::String& url)
{
    if (judgeNavigation (url) != NavigationVerdict::openExternally)
        return;

    // An empty function in the slot turns the call into a no-op; calling it unchecked would throw
    // std::bad_function_call.
    if (auto& opener = externalUrlOpenerSlot())
        opener (url);
}

bool launchInUserBrowser (const juce::String& url)
{
    const std::string address = url.toStdString();
    char program[] = "xdg-open";
    // argv takes writable, zero-terminated strings, hence this copy and the zero pushed after it.
    std::vector<char> argument (address.begin(), address.end());
    argument.push_back (0);
    char* argv[] = { program, argument.data(), nullptr };

    GError* error = nullptr;

    // Without G_SPAWN_DO_NOT_REAP_CHILD the child is detached and reaped by GLib.
    const auto started = g_spawn_async (nullptr, argv, nullptr,
                                        (GSpawnFlags) (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                                        nullptr, nullptr, nullptr, &error);

    if (! started)
    {
        std::cout << "[Quillmoor][webview] could not open the browser: "
                  << (error != nullptr ? error->message : "unknown error") << std::endl;
        g_clear_error (&error);
    }

    // True means the child was started; the exit status of xdg-open is not seen here.
    return started != FALSE;
}
} // namespace quillmoor::webview
