#pragma once

#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Plugin.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"

namespace quillmoor::testing
{
/** A test instrument that shows which note sounds, sample-accurately from each message's
    timestamp: after a note-on its first channel is that note's velocity / 127 and its other
    channels its note number / 127, and all are silent again once that same note ends. One
    note at a time: a later note-on takes over. */
class GateInstrument : public audioengine::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testGate";

    explicit GateInstrument (const audioengine::PluginCreationInfo& info) : Plugin (info) {}
    ~GateInstrument() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Gate"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool isSynth() override { return true; }
    bool takesMidiInput() override { return true; }
    bool takesAudioInput() override { return false; }

    void initialise (const audioengine::PluginInitialisationInfo& info) override { rate = info.sampleRate; }
    void deinitialise() override {}

    void applyToBuffer (const audioengine::PluginRenderContext& rc) override
    {
        auto& buffer = *rc.destBuffer;
        int next = 0;

        const auto fill = [&] (int until)
        {
            for (; next < until; ++next)
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, rc.bufferStartSample + next, c == 0 ? level : pitchLevel);
        };

        if (rc.bufferForMidiMessages != nullptr)
            for (auto& m : *rc.bufferForMidiMessages)
            {
                fill (juce::jlimit (0, rc.bufferNumSamples, (int) std::llround (m.getTimeStamp() * rate)));

                if (m.isNoteOn())
                {
                    sounding = m.getNoteNumber();
                    level = (float) m.getVelocity() / 127.0f;
                    pitchLevel = (float) sounding / 127.0f;
                }
                else if (m.isNoteOff() && m.getNoteNumber() == sounding)
                {
                    sounding = -1;
                    level = pitchLevel = 0.0f;
                }
            }

        fill (rc.bufferNumSamples);
    }

    /** Registers the type with an engine manager's engine (once per engine). */
    static void registerWith (EngineManager& engine)
    {
        engine.getEngine().getPluginManager().createBuiltInType<GateInstrument>();
    }

    /** The type registered when it is not yet, and a gate put first on a track; false for
        an unknown track. */
    static bool addWhereverNeeded (EngineManager& engine, const juce::String& trackId)
    {
        if (engine.getEdit() == nullptr || engine.findTrackById (trackId) == nullptr)
            return false;
        if (engine.getEdit()->getPluginCache().createNewPlugin (xmlTypeName, {}) == nullptr)
            registerWith (engine);
        addTo (engine, trackId);
        return true;
    }

    /** Puts a gate first on a track of the live Edit. */
    static void addTo (EngineManager& engine, const juce::String& trackId)
    {
        auto* track = engine.findTrackById (trackId);
        auto plugin = engine.getEdit()->getPluginCache().createNewPlugin (xmlTypeName, {});
        if (track != nullptr && plugin != nullptr)
            track->pluginList.insertPlugin (plugin, 0, nullptr);
    }

private:
    double rate = 48000.0;
    float level = 0.0f, pitchLevel = 0.0f;
    int sounding = -1;
};
} // namespace quillmoor::testing
