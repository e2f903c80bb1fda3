#pragma once

#include "app/tests/HeadlessWindow.h"
#include "app/tests/support/EditRender.h"
#include "app/tests/support/NumpyMix.h"

#include "audioengine/tests/graph/GraphTestSupport.h"
#include "render/tests/RenderTestPlugins.h"
#include "testing/ChildProcess.h"
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor::testing
{
/** A headless main window at 120 bpm (1920 ticks a second) with sessions built through the
    bridge: tracks with fixed ids ("tracks.create"), files made by sox ("clips.import",
    "regions.create"), and the render test plug-ins put on through the engine. Requests can
    be sent without waiting, so that a test acts while a bounce runs. */
struct BounceBridge : public ::testing::Test
{
    HeadlessWindow w { "Scripted" };
    EngineManager& engine = w.window.getEngineManager();
    BounceManager& bounces = w.window.getBounceManager();
    juce::File folder = makeTempFolder ("bounce-bridge");

    /** Replies of requests sent with send(), by their index. */
    std::vector<std::optional<juce::var>> sent;

    BounceBridge()
    {
        engine.createNewEdit();
        auto& plugins = engine.getEngine().getPluginManager();
        rendertests::registerRenderTestPlugins (plugins);
        plugins.createBuiltInType<graphtests::DecayPlugin>();
        plugins.createBuiltInType<graphtests::KeyProbe>();
        rendertests::BlockingPlugin::open();
    }

    ~BounceBridge() override
    {
        rendertests::BlockingPlugin::open();
        quillmoor::testing::runMessageLoopUntil ([this] { return bounces.isIdle(); }, quillmoor::testing::hangLimitMs);
    }

    /** Opens the session's devices on a pumped device (48 kHz, 512-sample blocks). */
    void openPumpedDevice()
    {
        ScriptedDevice output { "Out" };
        output.bufferSizes = { 512 };
        engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<ScriptedAudioDeviceType> (
            "Scripted", std::vector<ScriptedDevice> { { "In" } }, std::vector { output }));
        EXPECT_EQ (engine.prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
    }

    ScriptedAudioDevice& device()
    {
        return *dynamic_cast<ScriptedAudioDevice*> (engine.getAudioDeviceManager().getCurrentAudioDevice());
    }

    juce::String createTrack (const juce::String& id, const juce::String& name = {})
    {
        // At the end of the tracks, in the order the test makes them.
        auto request = params ({ { "type", "audio" }, { "id", id }, { "channelCount", 2 }, { "index", 1000000 } });
        if (name.isNotEmpty())
            request.getDynamicObject()->setProperty ("name", name);
        const auto reply = w.call ("tracks.create", request);
        EXPECT_EQ (reply["id"].toString(), id) << compact (reply);
        return id;
    }

    /** `sox -n -r <rate> -c 2 -b 24 <name> synth <args...> [effects...]`. */
    juce::File sox (const juce::String& name, const juce::StringArray& synthAndEffects, int rate = 44100)
    {
        const auto file = folder.getChildFile (name);
        juce::StringArray arguments { "sox", "-n", "-r", juce::String (rate), "-c", "2", "-b", "24", file.getFullPathName(), "synth" };
        arguments.addArray (synthAndEffects);
        const auto finished = runToEnd (arguments);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return file;
    }

    /** Imports `file` and places it on the track over [startSeconds, endSeconds). */
    void place (const juce::String& trackId, const juce::File& file, double startSeconds, double endSeconds)
    {
        const auto clipId = "clip-" + file.getFileNameWithoutExtension();
        w.call ("clips.import", params ({ { "filePath", file.getFullPathName() }, { "clipId", clipId } }));
        const auto reply = w.call ("regions.create", params ({ { "trackId", trackId }, { "clipId", clipId }, { "startTicks", startSeconds * 1920.0 },
                                                               { "endTicks", endSeconds * 1920.0 } }));
        EXPECT_FALSE (reply.hasProperty ("error")) << compact (reply);
    }

    audioengine::Plugin::Ptr addPlugin (const juce::String& trackId, const juce::String& type)
    {
        auto* track = engine.findTrackById (trackId);
        auto plugin = engine.getEdit()->getPluginCache().createNewPlugin (type, {});
        return track->pluginList.insertPlugin (plugin, -1, nullptr);
    }

    /** Sends a request without waiting; its reply lands in sent[index]. */
    size_t send (const juce::String& method, const juce::var& parameters = {})
    {
        const auto index = sent.size();
        sent.emplace_back();
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++w.nextId }, { "params", parameters } }), json::Layout::compact);
        w.window.handleBridgeMessage ({ juce::var (text) }, [this, index] (const juce::var& v)
        {
            EXPECT_FALSE (sent[index].has_value()) << "a second reply";
            sent[index] = juce::JSON::parse (v.toString())["result"];
        }, {}, {});
        return index;
    }

    /** The reply of a sent request, waiting for it (a hang only reaches the cap). */
    juce::var reply (size_t index, int capMs = 120000)
    {
        EXPECT_TRUE (runMessageLoopUntil ([&] { return sent[index].has_value(); }, capMs)) << "no reply to request " << index;
        return sent[index].value_or (juce::var());
    }

    /** The object a snapshot reference points at; void for anything else. */
    juce::var readSnapshot (const juce::var& reference)
    {
        const auto path = reference.getProperty ("resourcePath", {}).toString();
        const auto served = path.isNotEmpty() ? w.window.getResource ("/" + path) : std::nullopt;
        return served ? juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size())))
                      : juce::var();
    }

    bool answered (size_t index)
    {
        drainMessageLoop (10);
        return sent[index].has_value();
    }

    /** The whole request, waiting for its reply. */
    juce::var bounce (const juce::String& method, const juce::var& parameters = {}) { return reply (send (method, parameters)); }

    /** `soxi -<flag> file`. */
    static juce::String soxi (const juce::String& flag, const juce::File& file)
    {
        return runToEnd ({ "soxi", "-" + flag, file.getFullPathName() }).output.trim();
    }

    /** Every pushed event of a name, in order. */
    std::vector<juce::var> pushesOf (const juce::String& event) const
    {
        std::vector<juce::var> found;
        for (const auto& [name, data] : w.pushes)
            if (name == event)
                found.push_back (data);
        return found;
    }
};

/** The sample data of a WAV file (everything after the "data" chunk's header). */
inline juce::MemoryBlock wavSampleData (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* data = static_cast<const char*> (bytes.getData());

    for (size_t i = 12; i + 8 <= bytes.getSize();)
    {
        const auto size = static_cast<size_t> (juce::ByteOrder::littleEndianInt (data + i + 4));
        if (std::memcmp (data + i, "data", 4) == 0)
            return juce::MemoryBlock (data + i + 8, std::min (size, bytes.getSize() - i - 8));
        i += 8 + size + (size & 1);
    }

    return {};
}
} // namespace quillmoor::testing
