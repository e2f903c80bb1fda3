// The router's file choosers: "fs.chooseAudioFiles" and "fs.chooseMidiFiles" open the
// desktop's open-file dialog and answer with the files the user picked; a MIDI pick also
// becomes the list the resource provider serves under "quillmoor/selected-midi/".
#include "jobs/AsyncRouter.h"

#include "commands/RequestParams.h"

#include "services/FileDialogs.h"
#include "services/FileSystemManager.h"

namespace quillmoor::jobs
{
juce::File importStartFolder (const juce::File& home, const juce::File& lastImportFolder)
{
    if (const auto music = home.getChildFile ("Music"); music.isDirectory())
        return music;

    return lastImportFolder.isDirectory() ? lastImportFolder : home;
}

void AsyncRouter::chooseFiles (const Request& request)
{
    const bool isMidiPick = request.method == "fs.chooseMidiFiles";
    const auto startPath = commands::RequestParams (request.params).text ("startPath");
    const auto lastFolder = startPath.isNotEmpty() ? services::FileSystemManager::absoluteFile (startPath) : lastImportFolder;

    const services::FileDialogRequest dialog {
        isMidiPick ? "Import MIDI File" : "Import Audio Files",
        importStartFolder (juce::File::getSpecialLocation (juce::File::userHomeDirectory), lastFolder),
        isMidiPick ? "*.mid;*.midi" : "*.wav;*.wave;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.aac;*.wma",
        services::FileDialogRequest::Mode::openFiles,
    };

    host.fileDialogs()->open (dialog, [router = juce::WeakReference<AsyncRouter> (this), isMidiPick, reply = request.reply] (const juce::Array<juce::File>& chosen)
    {
        auto* self = router.get();
        if (self == nullptr || self->host.isTeardownStarted())
            return;

        juce::StringArray paths;
        juce::Array<juce::var> files;
        for (const auto& file : chosen)
        {
            if (! file.existsAsFile())
                continue;

            paths.add (file.getFullPathName());
            auto entry = json::object ({ { "path", file.getFullPathName() }, { "name", file.getFileName() } });
            // The page refuses a MIDI file larger than the resource provider serves before it asks.
            if (isMidiPick)
                entry.getDynamicObject()->setProperty ("sizeBytes", file.getSize());
            files.add (entry);
        }

        if (isMidiPick)
            self->host.replaceSelectedMidiFiles (paths);

        if (! chosen.isEmpty())
            self->lastImportFolder = chosen.getFirst().getParentDirectory();

        auto answer = json::object ({ { "files", files } });
        if (files.isEmpty())
            answer.getDynamicObject()->setProperty ("cancelled", true);

        reply (answer);
    });
}
} // namespace quillmoor::jobs
