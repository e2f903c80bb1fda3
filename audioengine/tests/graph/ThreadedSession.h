/*
 * Fills an edit with a dense session whose signal paths split and meet again, through a group
 * track, two send buses and a side chain. The order of building matters in two places: the group
 * exists before tracks are routed to it, and the synth before the track keyed from it. Sends and
 * returns are joined by bus number alone, so the returns can come last. The content depends on
 * nothing but fixed numbers and the loop index, so repeated calls describe the same session.
 */
#pragma once

#include "GraphTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"

namespace graphtests
{
/** Tracks feeding a group track, sends from many tracks into two buses, bus 1 returned twice,
    a side-chain key, latency to compensate, a mono track, automation, MIDI, a muted track and
    the CPU-heavy test plug-in on most chains. */
inline void addThreadedSession (EngineWithEdit& e, const juce::File& folder)
{
    const auto stereo = writeWav (folder.getChildFile ("stereo.wav"), noise (2, 44100, 3), 44100.0);
    const auto mono = writeWav (folder.getChildFile ("mono.wav"), noise (1, 44100, 4), 44100.0);
    const ae::ClipPosition wholeRange { { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.2) }, {} };

    auto* group = e.addTrack();
    e.addPlugin (*group, LatencyPlugin::xmlTypeName);
    e.addPlugin (*group, HeavyPlugin::xmlTypeName);
    group->pluginList.insertPlugin (ae::AuxSendPlugin::create (2), -1);

    for (int i = 0; i < 8; ++i)
    {
        auto* t = e.addTrack();
        auto clip = ae::insertWaveClip (*t, "n", stereo, { { ae::TimePosition::fromSeconds (0.05 * i), ae::TimeDuration::fromSeconds (1.0) }, {} },
                                        ae::DeleteExistingClips::no);
        clip->setOffset (ae::TimeDuration::fromSeconds (0.01 * i));
        e.addPlugin (*t, HeavyPlugin::xmlTypeName);
        // Even tracks send to bus 1 and odd ones to bus 2. Tracks 0, 3 and 6 get a second send
        // below to the other bus: for i = 3 the first goes to 2 and the second to 2 - 1 = 1.
        t->pluginList.insertPlugin (ae::AuxSendPlugin::create (1 + i % 2), -1);

        if (i % 3 == 0)
            t->pluginList.insertPlugin (ae::AuxSendPlugin::create (2 - i % 2), -1);
        // Tracks 0 to 2 reach the mix through the group and also through their sends, so their
        // signal arrives along paths of different latency.
        if (i < 3)
        {
            EXPECT_TRUE (t->getOutput().setOutputToTrack (group));
        }
        if (i == 4)
            e.addPlugin (*t, LatencyPlugin::xmlTypeName, 0);
        if (i == 5)
            t->setMute (true);
        if (i == 6)
        {
            // The fader parameter moves from 0.2 to 0.9 over the first second, so its value
            // changes while blocks render.
            t->getVolumePlugin()->volParam->getCurve().addPoint (0.0, 0.2f);
            t->getVolumePlugin()->volParam->getCurve().addPoint (1.0, 0.9f);
        }
    }

    auto* monoTrack = e.addMonoTrack();
    ae::insertWaveClip (*monoTrack, "m", mono, wholeRange, ae::DeleteExistingClips::no);
    e.addPlugin (*monoTrack, HeavyPlugin::xmlTypeName);
    monoTrack->pluginList.insertPlugin (ae::AuxSendPlugin::create (1), -1);
    monoTrack->getVolumePlugin()->setPan (0.4f);

    auto* synth = e.addTrack();
    e.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    e.addPlugin (*synth, HeavyPlugin::xmlTypeName);
    auto midi = ae::insertMIDIClip (*synth, "MIDI Region", wholeRange.time);
    for (int k = 0; k < 8; ++k)
        midi->getSequence().addNote (50 + k, ae::BeatPosition::fromBeats (0.25 * k), ae::BeatDuration::fromBeats (0.2), 100, 0, nullptr);
    synth->pluginList.insertPlugin (ae::AuxSendPlugin::create (2), -1);

    auto* keyed = e.addTrack();
    ae::insertWaveClip (*keyed, "k", stereo, wholeRange, ae::DeleteExistingClips::no);
    // The key makes this track depend on the synth's output, a link that crosses between chains
    // outside the normal routing.
    e.addPlugin (*keyed, KeyProbe::xmlTypeName)->setSidechainSourceID (synth->itemID);
    e.addPlugin (*keyed, HeavyPlugin::xmlTypeName);

    for (int r = 0; r < 2; ++r)
    {
        // Both returns read bus 1 but carry different plug-ins, so one bus feeds two separate
        // chains.
        auto* ret = e.addTrack();
        ret->pluginList.insertPlugin (ae::AuxReturnPlugin::create (1), 0);
        e.addPlugin (*ret, r == 0 ? DecayPlugin::xmlTypeName : HeavyPlugin::xmlTypeName);
    }

    auto* ret2 = e.addTrack();
    ret2->pluginList.insertPlugin (ae::AuxReturnPlugin::create (2), 0);
    e.addPlugin (*ret2, DecayPlugin::xmlTypeName);
    ret2->getVolumePlugin()->setVolumeDb (-6.0f);
}
} // namespace graphtests
