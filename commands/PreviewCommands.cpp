/*
 * Serves the page's preview transport and live stream requests, which share one audible preview. A
 * request is routed by its prefix to one of two handlers, which turn its parameters into calls on
 * the file preview, the stream preview or the live streams. Pause, resume and seek go to whichever
 * source owns the preview at that moment, whereas starting one source first stops or notifies the
 * other. Back in the dispatcher, a served command then forces the preview state out to the page,
 * so the handlers do not push it themselves.
 */
#include "commands/PreviewCommands.h"

#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "services/OnlineServices.h"
#include "services/net/UrlRules.h"

namespace quillmoor::commands
{
namespace
{
using json::object;

juce::String text (const juce::var& params, const char* name)
{
    return RequestParams (params).text (name);
}

/** A finite number, or `fallback` for anything else. */
double number (const juce::var& params, const char* name, double fallback)
{
    return RequestParams (params).number (name, fallback);
}

// The path checks and the output check come before anything is changed, so these refusals leave a
// running preview alone. Only then are the live streams told that the preview stopped and the file
// handed to the decoder, whose failure is the last possible refusal.
juce::var previewPlay (OnlineServices& services, const juce::var& params)
{
    const auto path = text (params, "filePath");
    const auto refuse = [] (const juce::String& error) { return object ({ { "started", false }, { "error", error } }); };

    if (path.isEmpty())
        return refuse ("Preview file path is empty");
    if (! juce::File::isAbsolutePath (path))
        return refuse ("Preview file path must be absolute: " + path);
    if (! juce::File (path).existsAsFile())
        return refuse ("Preview file does not exist: " + path);

    // Without an open output nothing would sound although the preview "started".
    if (! services.hasAudioOutput())
        return refuse ("Preview needs an audio output; none is open.");

    services.getLiveStreams().previewStopped();
    if (! services.getFilePreview().play (juce::File (path), number (params, "startSec", 0.0)))
        return refuse ("Preview audio decoder could not open: " + path);

    return object ({ { "started", true } });
}

std::optional<juce::var> previewCommand (OnlineServices& services, const juce::String& method, const juce::var& params)
{
    auto& stream = services.getStreamPreview();
    const bool streaming = services.getPreviewState().streamOwnsPreview();

    if (method == "preview.play")
        return previewPlay (services, params);

    if (method == "preview.pause")
    {
        if (streaming)
            stream.setPlaying (false);
        else
            services.getFilePreview().pause();
    }
    else if (method == "preview.resume")
    {
        if (streaming)
        {
            // Without buffered audio, or past the stream's end, resume does nothing, yet the
            // command still answers true.
            if (stream.hasBuffer() && ! stream.hasEnded())
                stream.setPlaying (true);
        }
        else
            services.getFilePreview().resume();
    }
    else if (method == "preview.seek")
    {
        const auto seconds = number (params, "sec", 0.0);
        if (streaming)
            stream.seek (seconds);
        else
            services.getFilePreview().seek (seconds);
    }
    else if (method == "preview.stop")
    {
        // Stop does not ask who owns the preview: both sides are told.
        services.getFilePreview().stop();
        services.getLiveStreams().previewStopped();
    }
    else
        return std::nullopt;

    return juce::var (true);
}

/** "liveStream.open": the request for the stream's kind, or the refusal. */
juce::var liveStreamOpen (OnlineServices& services, const juce::var& params)
{
    // `answer` points into the object that `reply` holds, so each exit returns what was set so
    // far: a "vessa" request refused for its address carries "decoder" beside "error".
    auto reply = object ({});
    auto* answer = reply.getDynamicObject();
    LiveStreamManager::OpenRequest request;
    const auto kind = text (params, "kind");

    if (kind == "vessa")
    {
        const auto platforms = RequestParams (params).texts ("pcmRelayPlatforms");
        const auto pcmUrl = text (params, "pcmUrl");
        // The relay needs both an address and platforms that prefer it. With `pcmUrl` empty the
        // platforms are not even asked, and "url" is opened in the AAC mode.
        const bool relay = pcmUrl.isNotEmpty() && LiveStreamManager::prefersPcmRelay (platforms);
        request.mode = relay ? LiveStreamFetcher::Mode::pcmRelay : LiveStreamFetcher::Mode::aac;
        request.url = relay ? pcmUrl : text (params, "url");
        request.autoPlay = true;
        request.closeWhenPreviewStops = true;
        request.reportReceivedDuration = false;
        answer->setProperty ("decoder", relay ? "relay" : "native");
    }
    else if (kind == "lumbrel")
    {
        request.mode = LiveStreamFetcher::Mode::framed;
        request.url = text (params, "url");
        request.body = text (params, "body");
        // Line breaks are taken out of names and values, and colons out of names, so that a
        // property yields exactly one header line: "X-A:" with the value "1\r\nB: 2" becomes "X-A:
        // 1B: 2".
        if (auto* headers = RequestParams (params).value ("headers").getDynamicObject())
            for (const auto& header : headers->getProperties())
                request.headers << header.name.toString().removeCharacters ("\r\n:") << ": " << header.value.toString().removeCharacters ("\r\n")
                                << "\r\n";
    }
    else
    {
        answer->setProperty ("error", "Unknown live stream kind: " + kind);
        return reply;
    }

    // Checked after the branches, on the address really chosen, so it covers the relay as well.
    if (! net::isSecureOrLoopbackUrl (request.url))
    {
        answer->setProperty ("error", "Live streams must use https.");
        return reply;
    }

    // Only a stream that starts by itself stops the file now; otherwise "liveStream.play" does it
    // later. The flag is read before `request` is moved away.
    if (request.autoPlay)
        services.getFilePreview().stop();

    answer->setProperty ("streamId", services.getLiveStreams().open (std::move (request)));
    return reply;
}

std::optional<juce::var> liveStreamCommand (OnlineServices& services, const juce::String& method, const juce::var& params)
{
    if (method == "liveStream.open")
        return liveStreamOpen (services, params);

    if (method == "liveStream.play")
    {
        services.getFilePreview().stop();
        if (services.getLiveStreams().play (text (params, "streamId"), number (params, "startSec", 0.0)))
            return object ({ { "started", true } });
        return object ({ { "started", false }, { "error", "The live stream has already ended." } });
    }

    if (method == "liveStream.close")
    {
        services.getLiveStreams().close (text (params, "streamId"));
        return juce::var (true);
    }

    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchPreviewCommand (OnlineServices& services, const juce::String& method, const juce::var& params)
{
    const bool preview = method.startsWith ("preview.");
    if (! preview && ! method.startsWith ("liveStream."))
        return std::nullopt;

    const auto reply = preview ? previewCommand (services, method, params) : liveStreamCommand (services, method, params);
    // A name inside the family that no handler knows gets a plain text reply and returns before
    // the state push.
    if (! reply.has_value())
        return juce::var ("error: unknown " + juce::String (preview ? "preview" : "liveStream") + " method: " + method);

    // A refused open leaves the preview as it was.
    const bool refusedOpen = method == "liveStream.open" && reply->hasProperty ("error");
    if (! refusedOpen)
        services.getPreviewState().pushIfChanged (true);

    return reply;
}
} // namespace quillmoor::commands
