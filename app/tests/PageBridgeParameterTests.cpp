// The page's table of bridge methods against the native dispatcher: every parameter the
// page sends must be one the native side reads. The table (webui/src/bridge/methods.ts) is
// read with the TypeScript compiler by webui/tests/bridgeParameterNames.mjs; each method is
// then sent through the headless main window with a value of the right kind under each
// name, ids of real objects where the name is an id, and the names the one parameter
// reader was asked for are compared with the names sent.
#include "app/tests/RegionBridgeSupport.h"

#include "commands/RequestParams.h"
#include "services/FileWriting.h"
#include "testing/ChildProcess.h"

namespace quillmoor
{
namespace
{
using testing::params;

/** Methods the page calls where the native family is not built yet: the page copes with
    their refusal. Their parameters are checked once the native side answers them. */
const juce::StringArray answeredByFamiliesStillToCome { "regions.createMidi", "inserts.getAll", "session.setProjectPath" };

/** The page's table: method name to {parameter name: kind}. */
juce::var pageMethodTable()
{
    testing::ChildProcess node ({ "node", testing::sourceFolder().getChildFile ("webui/tests/bridgeParameterNames.mjs").getFullPathName() });
    EXPECT_TRUE (node.waitForExit (300000)) << "the TypeScript compiler did not finish";
    EXPECT_EQ (node.exitCode(), 0) << node.errorOutput();
    return juce::JSON::parse (node.output());
}

juce::String joined (const std::set<juce::String>& names)
{
    juce::StringArray all;
    for (const auto& name : names)
        all.add (name);
    return all.joinIntoString (", ");
}

bool isUnknownMethodAnswer (const juce::var& reply)
{
    const auto text = reply.isString() ? reply.toString() : juce::String();
    return text.startsWith ("error: unknown ");
}

struct PageBridgeParameters : public testing::RegionBridge
{
    juce::String trackId, otherTrackId, clipId = "clip-a", regionId, markerId;
    juce::File scratch = folder.getChildFile ("scratch");

    PageBridgeParameters()
    {
        trackId = createTrack();
        otherTrackId = createTrack();
        import (sox ("a.wav", { "sine", "440", "trim", "0", "2" }), clipId);
        regionId = create (trackId, clipId, 0.0, 1.0)["id"].toString();
        markerId = w.call ("markers.add", params ({ { "name", "M" }, { "positionTicks", 0 } }))["id"].toString();
        scratch.createDirectory();
        EXPECT_TRUE (regionId.isNotEmpty() && markerId.isNotEmpty());
    }

    /** A value the native side accepts under `name`, of the page's `kind`. */
    juce::var valueFor (const juce::String& name, const juce::String& kind)
    {
        if (name == "trackId" || name == "sourceTrackId")
            return trackId;
        if (name == "newTrackId" || name == "destinationTrackId")
            return otherTrackId;
        if (name == "regionId")
            return regionId;
        if (name == "markerId")
            return markerId;
        if (name == "clipId")
            return clipId;
        if (name == "filePath")
            return folder.getChildFile ("a.wav").getFullPathName();
        if (name == "path" || name == "outputPath" || name == "startPath" || name == "resourceFile")
            return scratch.getChildFile ("file.json").getFullPathName();
        if (name == "contents")
            return "{}";
        if (name == "sha256")
            return services::filewriting::sha256OfBytes ("{}", 2);
        if (name == "sampleRate")
            return 0;
        if (kind == "string")
            return "1";
        if (kind == "number")
            return 1;
        if (kind == "boolean")
            return true;
        if (kind == "array")
            return juce::var (juce::Array<juce::var>());

        return json::object ({});
    }

    /** Sends one request and answers its result; a file dialog it opens is cancelled. */
    juce::var send (const juce::String& method, const juce::var& request)
    {
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++w.nextId }, { "params", request } }),
                                          json::Layout::compact);
        const auto before = w.replies.size();
        w.window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v) { w.replies.push_back (v); }, {}, {});
        const bool answered = testing::runMessageLoopUntil ([&]
        {
            if (w.dialogs.isOpen())
                w.dialogs.cancel();
            return w.replies.size() > before;
        }, 120000);
        EXPECT_TRUE (answered) << method << " was never answered";
        if (! answered)
            return {};

        const auto result = juce::JSON::parse (w.replies.back().toString())["result"];
        const auto path = result.getProperty ("resourcePath", {}).toString();
        const auto served = path.isNotEmpty() ? w.window.getResource ("/" + path) : std::nullopt;
        return served ? json::parse (std::string_view (reinterpret_cast<const char*> (served->data.data()), served->data.size())).value : result;
    }
};

TEST_F (PageBridgeParameters, EveryParameterThePageSendsIsOneTheNativeSideReads)
{
    const auto table = pageMethodTable();
    ASSERT_TRUE (table.getDynamicObject() != nullptr && table.getDynamicObject()->getProperties().size() > 50)
        << "the page's table was not read";

    commands::ParameterReadLog log;

    for (const auto& [methodName, parameters] : table.getDynamicObject()->getProperties())
    {
        const auto method = methodName.toString();
        const auto& names = parameters.getDynamicObject()->getProperties();

        // Nothing to compare for a method without parameters; those with side effects
        // (quitting) are left alone.
        if (names.isEmpty())
            continue;

        auto request = json::object ({});
        for (const auto& [name, kind] : names)
            request.getDynamicObject()->setProperty (name, valueFor (name.toString(), kind.toString()));

        log.takeNames();
        const auto reply = send (method, request);
        const auto read = log.takeNames();

        if (isUnknownMethodAnswer (reply))
        {
            EXPECT_TRUE (answeredByFamiliesStillToCome.contains (method)) << "the page calls " << method << ", which the native side does not know";
            continue;
        }

        for (const auto& [name, kind] : names)
            EXPECT_TRUE (read.count (name.toString()) > 0)
                << method << " sends \"" << name.toString() << "\", which the native side never reads (it read: " << joined (read)
                << "; it answered " << json::toString (reply, json::Layout::compact) << ")";
    }
}
} // namespace
} // namespace quillmoor
