/*
 * Checks when a playback sequence is built anew and when the cached one is reused, by reading the
 * cache's build counter before and after lookups. Lookups go through the engine behaviour, not the
 * cache itself, so the test covers the route that decides whether the cache is used.
 */
#include "engine/QuillmoorEngineBehaviour.h"
#include "regions/tests/RegionTestSupport.h"

#include <thread>

namespace quillmoor
{
namespace
{
struct PlaybackCache : public RegionFixture
{
    // Bound while the fixture is constructed, so manager must exist once the RegionFixture
    // constructor is done; setting it later, in SetUp, would be too late.
    MidiPlaybackSequenceCache& cache = dynamic_cast<QuillmoorEngineBehaviour&> (manager->getEngine().getEngineBehaviour()).getPlaybackSequenceCache();

    audioengine::MidiClip& clipWithNote (audioengine::AudioTrack& track, double start)
    {
        auto clip = audioengine::insertMIDIClip (track, "m", { audioengine::TimePosition::fromSeconds (start),
                                                               audioengine::TimePosition::fromSeconds (start + 2.0) });
        clip->getSequence().addNote (60, {}, audioengine::BeatDuration::fromBeats (1), 100, 0, nullptr);
        return *clip;
    }

    int lookUp (audioengine::MidiClip& clip, audioengine::MidiList::TimeBase timeBase = audioengine::MidiList::TimeBase::seconds)
    {
        return manager->getEngine().getEngineBehaviour().createPlaybackMidiSequence (clip.getSequence(), clip, timeBase, false).getNumEvents();
    }
};
} // namespace

TEST_F (PlaybackCache, BuildsOncePerClipUntilSomethingItPlaysChanges)
{
    auto& track = addTrack ("1");
    auto& a = clipWithNote (track, 0.0);
    auto& b = clipWithNote (track, 4.0);
    // Gives the builds caused by one step, so the expectations don't depend on what ran before.
    const auto builtAfter = [&] (auto&& step) { const auto before = cache.getBuildCount(); step(); return cache.getBuildCount() - before; };

    EXPECT_EQ (builtAfter ([&] { lookUp (a); lookUp (a); lookUp (b); }), 2u);
    EXPECT_EQ (builtAfter ([&] { lookUp (a, audioengine::MidiList::TimeBase::beats); }), 1u) << "another time base is another slot";
    EXPECT_EQ (lookUp (a), 2) << "a note on and its note off";

    struct Case
    {
        const char* change;
        std::function<void()> apply;
        std::uint64_t rebuilt; // of a and b
    };
    auto& edit = *manager->getEdit();
    // Run in order on the same two clips; the lookups after a change refill the cache for the next
    // case. A moved note concerns a alone, while the tempo shifts event times in seconds for both
    // clips.
    const Case cases[] = {
        { "a note of a moved", [&] { a.getSequence().getNotes()[0]->setStartAndLength (audioengine::BeatPosition::fromBeats (1), audioengine::BeatDuration::fromBeats (1), nullptr); }, 1 },
        { "tempo", [&] { edit.tempoSequence.getTempo (0)->setBpm (100.0); }, 2 },
        { "plug-in parameter", [&] {
              for (auto child : track.state)
                  if (child.hasType (audioengine::IDs::PLUGIN))
                      child.setProperty ("someParameter", juce::Random::getSystemRandom().nextInt(), nullptr);
          }, 0 },
        { "transport", [&] { edit.getTransport().setPosition (audioengine::TimePosition::fromSeconds (1.0)); }, 0 },
    };

    for (const auto& c : cases)
    {
        c.apply();
        EXPECT_EQ (builtAfter ([&] { lookUp (a); lookUp (b); }), c.rebuilt) << c.change;
    }

    // Off the message thread the sequence is built directly, the cache untouched.
    const auto entries = cache.getNumEntries();
    int events = 0;
    std::thread other ([&] { events = lookUp (a); });
    // The join comes before events is read, so the two threads never touch it at once.
    other.join();
    EXPECT_EQ (events, 2);
    EXPECT_EQ (cache.getNumEntries(), entries);

    // The clips and the edit used above belong to the edit replaced here, so don't use them after
    // this call.
    manager->createNewEdit();
    EXPECT_EQ (cache.getNumEntries(), 0u);
}
} // namespace quillmoor
