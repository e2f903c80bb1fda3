// The router's plug-in rows: the blocked plug-in list, whose rows the scanner computes off
// the message thread, and the folder dialog that adds one of the user's plug-in folders.
#include "jobs/AsyncRouter.h"

#include "commands/PluginCommands.h"
#include "services/FileDialogs.h"

namespace quillmoor::jobs
{
namespace
{
constexpr int maxSearchFolders = 32;

juce::File absolute (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** What becomes of a folder the dialog gave: "added", "already_listed", "not_a_folder" or
    "too_many". Folders compare exactly (case matters on this platform). */
juce::String addFolder (PluginScanner& scanner, const juce::String& path)
{
    const auto candidate = path.trim();

    if (candidate.isEmpty() || ! (candidate.startsWithChar ('/') || candidate.startsWithChar ('~')) || ! absolute (candidate).isDirectory())
        return "not_a_folder";

    const auto normalised = absolute (candidate).getFullPathName();
    auto folders = scanner.getCustomSearchFolders();

    for (const auto& folder : folders)
        if (absolute (folder).getFullPathName() == normalised)
            return "already_listed";

    if (folders.size() >= maxSearchFolders)
        return "too_many";

    folders.add (normalised);
    pluginscan::savePluginSearchFolders (folders);
    scanner.setCustomSearchFolders (folders);
    return "added";
}
} // namespace

void AsyncRouter::blockedPlugins (const Request& request)
{
    host.getPluginScanner()->requestBlockedPluginRows ([reply = request.reply] (PluginScanner::BlockedPluginRows rows)
    {
        reply (commands::blockedPluginRowsToVar (rows));
    });
}

void AsyncRouter::addPluginSearchFolder (const Request& request)
{
    const auto folders = host.getPluginScanner()->getCustomSearchFolders();
    const auto start = folders.isEmpty() ? juce::File::getSpecialLocation (juce::File::userHomeDirectory) : absolute (folders[folders.size() - 1]);

    const services::FileDialogRequest dialog { "Choose a plug-in folder", start, {}, services::FileDialogRequest::Mode::openFolder };

    host.fileDialogs()->open (dialog, [router = juce::WeakReference<AsyncRouter> (this), reply = request.reply] (const juce::Array<juce::File>& chosen)
    {
        auto* self = router.get();

        if (self == nullptr || self->host.isTeardownStarted())
            return;

        // Only what the dialog gave is taken: the page names no folder itself.
        const auto path = chosen.isEmpty() ? juce::String() : chosen.getFirst().getFullPathName();

        if (path.isEmpty())
        {
            reply (json::object ({ { "result", "cancelled" } }));
            return;
        }

        auto& scanner = *self->host.getPluginScanner();
        const auto result = addFolder (scanner, path);
        auto answer = pluginscan::pluginFoldersState (scanner);
        answer.getDynamicObject()->setProperty ("result", result);
        answer.getDynamicObject()->setProperty ("path", path);
        reply (answer);
    });
}
} // namespace quillmoor::jobs
