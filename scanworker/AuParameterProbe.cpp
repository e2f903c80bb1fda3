/*
 * Answers a parameter probe request with a fixed error in a response file. startWorker checks the
 * arguments, then a thread builds the error, has it formatted and written, and hands the callback
 * to the message thread.
 */
#include "scanworker/AuParameterProbe.h"

#include "foundation/FileReplacement.h"

namespace quillmoor
{
namespace
{
bool isRootedPath (const juce::String& path)
{
    return path.startsWithChar ('/') || path.startsWithChar ('~');
}

/** A path as the framework resolves it ("~" is the home folder). */
juce::File fileAt (const juce::String& path)
{
    // For a rooted path the working directory plays no part, as getChildFile takes an absolute
    // path as it stands.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

juce::var AuParameterProbe::makeError (const juce::String& message)
{
    auto error = std::make_unique<juce::DynamicObject>();
    error->setProperty ("error", message);
    return error.release();
}

juce::String AuParameterProbe::responseText (const juce::var& answer)
{
    // Splitting into lines first drops whatever line endings the JSON has, so joining gives CR LF
    // throughout.
    const auto lines = juce::StringArray::fromLines (juce::JSON::toString (answer, false, 15));
    return lines.joinIntoString ("\r\n") + "\r\n";
}

bool AuParameterProbe::writeResponse (const juce::File& response, const juce::var& answer)
{
    return files::replaceFileContent (response, responseText (answer).toStdString());
}

bool AuParameterProbe::startWorker (const juce::StringArray& arguments, std::function<void()> onFinished)
{
    if (arguments.size() < 3 || arguments[0] != commandLineSwitch || ! isRootedPath (arguments[1]) || ! isRootedPath (arguments[2]))
        return false;

    const auto request = fileAt (arguments[1]);

    if (arguments[1].isEmpty() || ! request.exists() || request.isDirectory())
        return false;

    const auto response = fileAt (arguments[2]);

    // Both values are captured by copy because the thread can outlive this call. The callback is
    // queued after the write returns, so it never runs ahead of it.
    return juce::Thread::launch ([response, onFinished]
    {
        // There is no Audio Unit to create on this platform, whatever the request asks.
        writeResponse (response, makeError ("Could not create Audio Unit"));
        juce::MessageManager::callAsync (onFinished);
    });
}
} // namespace quillmoor
