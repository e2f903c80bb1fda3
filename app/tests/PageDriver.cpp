/*
 * Replays a saved session into a main window through bridge requests, and wraps that replay in a
 * command-line program that logs the traffic. Everything goes through call(), which sends one
 * request, runs the message loop until the reply or the time limit, and follows a reference to a
 * served resource. Opening runs in a fixed order: the document is written to a file, hydrated from
 * it, completed with the page's own records, then finalized with the generation that the hydrate
 * reply named. Refusals during the restore are collected as text and don't stop the later
 * requests.
 */
#include "app/tests/PageDriver.h"

#include "foundation/Json.h"
#include "services/FileWriting.h"

#include <iostream>

namespace quillmoor::testing
{
namespace
{
/** The page's chunk size when the native side names none. */
constexpr int pageChunkBytes = 8192;

// Treats three reply shapes as a refusal, and also void, which call() returns on a timeout or when
// a referenced resource isn't served. An object with "success" counts as refused only when that
// value is false.
bool isRefusedAnswer (const juce::var& result)
{
    return result.isVoid() || result.hasProperty ("error") || result.toString().startsWith ("error:")
        || (result.hasProperty ("success") && ! static_cast<bool> (result["success"]));
}

/** Each element of the document's array `key`, or nothing. */
juce::Array<juce::var> pageRowsOf (const juce::var& document, const char* key)
{
    // A missing key or a value that isn't an array gives an empty list, so the restore loops
    // simply do nothing for it.
    if (const auto* rows = document.getProperty (key, {}).getArray())
        return *rows;
    return {};
}

/** A copy of `object` keeping only `names`, for requests made from the page's records. */
juce::var pickMembers (const juce::var& object, std::initializer_list<const char*> names)
{
    // Members the record lacks stay out of the request instead of being sent as void, so the
    // receiver can tell absent from present.
    auto picked = json::object ({});
    for (const auto* name : names)
        if (object.hasProperty (name))
            picked.getDynamicObject()->setProperty (name, object[name]);
    return picked;
}
} // namespace

// The window is held by reference and must outlive the driver.
PageDriver::PageDriver (MainWindow& w, juce::var d, juce::File mediaFolder) : window (w), document (std::move (d)), media (std::move (mediaFolder))
{
}

juce::var PageDriver::readDocument (const juce::File& file)
{
    // A missing file loads as empty text, so it ends as void just like malformed JSON or a
    // document whose top level is an array.
    const auto parsed = json::parse (file.loadFileAsString());
    return parsed.value.isObject() ? parsed.value : juce::var();
}

juce::var PageDriver::open()
{
    const auto path = writeRequestFile();
    if (path.isEmpty())
        return {};

    auto reply = hydrateFromFile (path);
    // A reply that reports an error but still names a generation goes on, since finalize can use
    // that generation. Only a refusal without one ends the opening here.
    if (isRefusedAnswer (reply) && ! reply.hasProperty ("hydrationGeneration"))
        return reply;

    // The failure lines are dropped here; a caller that wants them runs the steps one by one. This
    // must come before finalize, which closes the sequence.
    restorePageState();
    finalize();
    return reply;
}

//==============================================================================
juce::String PageDriver::writeRequestFile()
{
    // The byte count leaves out the terminating null, so the size and hash declared later cover
    // the JSON text alone.
    const auto text = json::toString (document, json::Layout::compact);
    return writeIntoHydrationFolder (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String PageDriver::writeIntoHydrationFolder (const juce::MemoryBlock& bytes)
{
    const auto supportFolder = call ("fs.getAppSupportDir")["path"].toString();
    if (supportFolder.isEmpty())
        return {};

    // A new name for every request, as the page makes it: "hydrate-" + a random UUID.
    const auto target = supportFolder + "/Hydration/hydrate-" + juce::Uuid().toDashedString() + ".json";

    // Size and hash describe the whole content and are declared before the first chunk is sent.
    const auto begun = call ("fs.beginAtomicWrite", json::object ({ { "path", target },
                                                                   { "expectedBytes", static_cast<juce::int64> (bytes.getSize()) },
                                                                   { "sha256", services::filewriting::sha256OfBytes (bytes.getData(), bytes.getSize()) } }));
    const auto writeId = begun["writeId"].toString();
    if (isRefusedAnswer (begun) || writeId.isEmpty())
        return {};

    // The lower bound of 1 keeps the loop below moving if the answer says 0, and stops a negative
    // number from becoming a huge unsigned size.
    const auto chunkBytes = static_cast<size_t> (juce::jmax (1, static_cast<int> (begun.getProperty ("maxChunkBytes", pageChunkBytes))));

    // With 20000 bytes and chunks of 8192, the offsets are 0, 8192 and 16384, and the last chunk
    // holds 3616 bytes.
    for (size_t offset = 0; offset < bytes.getSize(); offset += chunkBytes)
    {
        const auto size = juce::jmin (chunkBytes, bytes.getSize() - offset);
        // Each chunk is encoded on its own, while the offset counts raw bytes: 8192 bytes become
        // 10924 characters, yet the next offset is 8192.
        const auto chunk = juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + offset, size);
        const auto appended = call ("fs.appendAtomicWriteChunk", json::object ({ { "writeId", writeId },
                                                                                 { "offset", static_cast<juce::int64> (offset) },
                                                                                 { "base64", chunk } }));
        if (isRefusedAnswer (appended))
        {
            // The write has been begun by now, so it is aborted before giving up. The refusals
            // above return without this because they have no usable write id.
            call ("fs.abortAtomicWrite", json::object ({ { "writeId", writeId } }));
            return {};
        }
    }

    const auto committed = call ("fs.commitAtomicWrite", json::object ({ { "writeId", writeId } }));
    // The path comes from the commit answer, not from the target built above, and is what
    // hydration is then given.
    return isRefusedAnswer (committed) ? juce::String() : committed["path"].toString();
}

juce::var PageDriver::hydrateFromFile (const juce::String& resourceFile)
{
    // The reply comes once the saved inserts are restored, which may take the message loop
    // a while; the page waits as long as its loading dialog shows.
    auto reply = call ("session.hydrate", json::object ({ { "resourceFile", resourceFile } }), 120000);
    // A reply without a generation leaves the earlier value, which is -1 on a first attempt.
    if (reply.hasProperty ("hydrationGeneration"))
        hydrationGeneration = static_cast<int> (reply["hydrationGeneration"]);
    return reply;
}

//==============================================================================
juce::StringArray PageDriver::restorePageState()
{
    juce::StringArray failures;

    // Audio regions refer to clips by id, so one failed import skips all regions, MIDI ones
    // included. Sends, markers and mixer settings are still restored.
    if (importClips (failures))
        createRegions (failures);

    restoreSends (failures);
    restoreMarkers (failures);
    restoreMixerSettings (failures);
    return failures;
}

bool PageDriver::importClips (juce::StringArray& failures)
{
    // Comparing counts ignores failures already in the list. A document without clips therefore
    // succeeds, and its regions are still created.
    const auto before = failures.size();
    for (const auto& clip : pageRowsOf (document, "clips"))
        expect ("clips.import", json::object ({ { "filePath", media.getChildFile (clip["file"].toString()).getFullPathName() },
                                               { "clipId", clip["clipId"] } }),
                failures);
    return failures.size() == before;
}

void PageDriver::createRegions (juce::StringArray& failures)
{
    // The page keeps its regions in its own list order; restore mode lets a region come
    // before the one it crossfades from.
    for (const auto& region : pageRowsOf (document, "regions"))
    {
        // MIDI regions carry their notes in the request and need no clip id. Any other kind, or
        // none, is handled as audio below.
        if (region["kind"].toString() == "midi")
        {
            auto request = pickMembers (region, { "trackId", "startTicks", "endTicks", "clipStartOffsetTicks", "midiNotes", "midiControllers",
                                                  "midiTakes", "activeMidiTake", "realTimeProperties", "loopEnabled", "loopLengthTicks",
                                                  "muted", "color", "linkGroupId" });
            request.getDynamicObject()->setProperty ("regionId", region["id"]);
            request.getDynamicObject()->setProperty ("omitMidiContentInResult", true);
            expect ("regions.createMidi", request, failures);
            continue;
        }

        auto request = pickMembers (region, { "trackId", "clipId", "startTicks", "endTicks", "clipStartOffsetTicks", "clipGain", "fadeInMs",
                                       "fadeOutMs", "crossfadeInMs", "muted", "color" });
        request.getDynamicObject()->setProperty ("regionId", region["id"]);
        expect ("regions.create", request, failures);
    }
}

void PageDriver::restoreSends (juce::StringArray& failures)
{
    for (const auto& send : pageRowsOf (document, "sends"))
    {
        auto request = pickMembers (send, { "sourceTrackId", "destinationTrackId", "slotIndex", "levelDb", "preFader", "pan", "followMainPan",
                                     "channelPans" });
        request.getDynamicObject()->setProperty ("sendId", send["id"]);
        expect ("sends.create", request, failures);

        // Bypass goes out second because it names the send just created. It is sent even if the
        // creation was refused, which can add a second failure line.
        if (static_cast<bool> (send.getProperty ("bypassed", false)))
            expect ("sends.setBypass", json::object ({ { "sendId", send["id"] }, { "bypassed", true } }), failures);
    }
}

void PageDriver::restoreMarkers (juce::StringArray& failures)
{
    for (const auto& marker : pageRowsOf (document, "markers"))
        expect ("markers.add", json::object ({ { "markerId", marker["id"] }, { "name", marker["name"] },
                                              { "positionTicks", marker["positionTicks"] } }),
                failures);
}

void PageDriver::restoreMixerSettings (juce::StringArray& failures)
{
    for (const auto& track : pageRowsOf (document, "tracks"))
        if (static_cast<bool> (track.getProperty ("automationTrim", false)))
            expect ("tracks.setAutomationTrim", json::object ({ { "trackId", track["id"] }, { "automationTrim", true } }), failures);

    // Without a stored depth nothing is sent, since a request lacking the value would set a
    // default instead of leaving the depth alone.
    if (document.hasProperty ("panDepthDb"))
        expect ("mix.setPanDepth", json::object ({ { "depthDb", document["panDepthDb"] } }), failures);
}

void PageDriver::expect (const juce::String& method, const juce::var& params, juce::StringArray& failures)
{
    // A command that times out returns void and is listed like an explicit refusal; the caller
    // carries on either way.
    const auto result = call (method, params);
    if (isRefusedAnswer (result))
        failures.add (method + " " + json::toString (params, json::Layout::compact) + " -> " + json::toString (result, json::Layout::compact));
}

//==============================================================================
juce::var PageDriver::finalize()
{
    // The native side answers "pending" while external plug-ins still initialise; the page
    // asks again on its next frame.
    const auto params = json::object ({ { "generation", hydrationGeneration } });
    // One deadline covers all attempts together, and the loop body runs at least once, so a
    // request is sent whatever the limit.
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (quillmoor::testing::hangLimitMs);

    do
    {
        finalizeReply = call ("session.hydrateFinalize", params);
        // Only an explicit "pending" that is true leads to another attempt. A void answer or an
        // error ends the loop at once.
        if (! static_cast<bool> (finalizeReply.getProperty ("pending", false)))
            break;
        // Running the message loop between attempts lets the work being waited for proceed on this
        // thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
    } while (juce::Time::getMillisecondCounter() < end);

    // After the deadline this is still the last pending answer, which the caller can recognise by
    // its flag.
    return finalizeReply;
}

juce::var PageDriver::call (const juce::String& method, const juce::var& params, int timeoutMs)
{
    const auto request = json::toString (json::object ({ { "method", method }, { "id", ++nextRequestId }, { "params", params } }),
                                         json::Layout::compact);
    // A reply that comes after the wait gave up lands in the shared slot, never on this frame.
    auto answer = std::make_shared<std::optional<juce::String>>();
    // The callback may run before this call returns, in which case the wait below is skipped.
    window.handleBridgeMessage ({ juce::var (request) }, [answer] (const juce::var& reply) { *answer = reply.toString(); }, {}, {});

    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! answer->has_value() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // A timeout returns before onAnswer is called, so a log shows no line for that request.
    if (! answer->has_value())
        return {};

    // The reply is JSON text around the result. One without a "result" gives void, which callers
    // count as refused.
    auto result = juce::JSON::parse (**answer)["result"];
    if (const auto path = result.getProperty ("resourcePath", {}).toString(); path.isNotEmpty())
    {
        // The reference is replaced by the content it points to: a "resourcePath" of "a/b" is
        // fetched as "/a/b". If nothing is served, the result becomes void.
        const auto served = window.getResource ("/" + path);
        result = served ? juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()),
                                                                     static_cast<int> (served->data.size())))
                        : juce::var();
    }

    if (onAnswer)
        onAnswer (method, result);
    return result;
}

//==============================================================================
int runPageDriver (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: " << argv[0] << " <session.qms> <media folder>" << std::endl;
        return 2;
    }

    // The output stays unprefixed: one answer or push per line, as the usage says.
    const juce::ScopedJuceInitialiser_GUI framework;

    // Relative paths start at the working directory, and absolute ones are taken as they are. The
    // document is checked before any window is built.
    const auto document = PageDriver::readDocument (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! document.isObject())
    {
        std::cerr << "not a session document: " << argv[1] << std::endl;
        return 2;
    }

    // Declared outside the block so the outcome survives it. Inside, the driver is destroyed
    // before the window it refers to, and both go before the framework.
    bool opened = false;
    {
        MainWindow::Options options;
        options.withWebView = false;
        MainWindow window ("Quillmoor Pro", std::move (options));
        window.getPushChannel().setScriptEvaluator ([] (const juce::String& script)
        {
            // Cutting at the last closing bracket keeps brackets inside the data: a payload of
            // {"event":"x","data":"a)"} stays whole.
            const auto envelope = juce::JSON::parse (script.fromFirstOccurrenceOf ("__quillmoor_push__(", false, false).upToLastOccurrenceOf (")", false, false));
            std::cout << "push " << envelope["event"].toString() << " " << json::toString (envelope["data"], json::Layout::compact) << std::endl;
        });

        PageDriver driver (window, document, juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        // Set before open() so that the first request is logged too.
        driver.onAnswer = [] (const juce::String& method, const juce::var& result)
        {
            std::cout << "answer " << method << " " << json::toString (result, json::Layout::compact) << std::endl;
        };

        const auto reply = driver.open();
        // The default of true makes a missing finalize answer count as pending. An opening that
        // stopped early, or a finalize that timed out, therefore exits with 1.
        opened = reply.hasProperty ("hydrationGeneration") && ! static_cast<bool> (driver.lastFinalize().getProperty ("pending", true));
        window.prepareToClose();
    }

    return opened ? 0 : 1;
}
} // namespace quillmoor::testing
