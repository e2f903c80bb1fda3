#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The worker's one-shot parameter probe ("--quillmoor-au-parameter-probe <request>
    <response>"). The probe converts Audio Unit parameter values to and from display text,
    and there are no Audio Units on this platform: once the command line passes its checks
    the response is the error form {"error": "Could not create Audio Unit"}, written without
    reading the request. */
namespace quillmoor
{
class AuParameterProbe
{
public:
    static constexpr const char* commandLineSwitch = "--quillmoor-au-parameter-probe";

    /** Checks, in this order, and answers false at the first failure: the first argument
        is the switch; the request and the response paths begin with "/" or "~"; the
        request names an existing file that is not a folder. Then starts one thread that
        writes the response and calls `onFinished` on the message thread; false when the
        thread could not start. */
    static bool startWorker (const juce::StringArray& arguments, std::function<void()> onFinished);

    /** The response file's text for an answer: the framework's multi-line JSON with CR LF
        after every line. */
    static juce::String responseText (const juce::var& answer);

    /** {"error": message}. */
    static juce::var makeError (const juce::String& message);

    /** Writes the answer to `response` whole, through a temporary file beside it. */
    static bool writeResponse (const juce::File& response, const juce::var& answer);
};
} // namespace quillmoor
