/*
 * Tests how a single region becomes JSON and how clip files are imported, listed and forgotten.
 * The region tests build a clip on a track, set properties on its state and compare the result of
 * serializeRegionAs as text, so the order of keys counts as well. The file tests go through
 * importClip, which ties a clip id to a file, and then look at the file map, the peaks revision
 * and the files on disk. At the fixture's tempo one second is 1920 ticks, from which the expected
 * positions follow.
 */
#include "regions/MidiPayload.h"
#include "regions/RealTimeProperties.h"
#include "regions/tests/RegionTestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <sys/stat.h>

namespace quillmoor
{
namespace
{
using audioengine::TimeDuration;
using audioengine::TimePosition;
using namespace regionprops;

// The offset says how far into the source the clip starts to play, not where it lies on the track.
audioengine::ClipPosition span (double start, double end, double offset = 0.0)
{
    return { { TimePosition::fromSeconds (start), TimePosition::fromSeconds (end) }, TimeDuration::fromSeconds (offset) };
}

// Compares file contents by hash, so a mismatch prints two short strings and not the audio bytes.
juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes).toHexString();
}

/** A multipart body in the form the browser uploads: a JSON part, then the audio part. */
void writeEnvelope (const juce::File& target, const juce::MemoryBlock& audio)
{
    juce::MemoryOutputStream out;
    out << "--frontier\r\nContent-Type: application/json\r\n\r\n{}\r\n--frontier\r\nContent-Type: audio/wav\r\n\r\n";
    out.write (audio.getData(), audio.getSize());
    out << "\r\n--frontier--";
    target.replaceWithData (out.getData(), out.getDataSize());
}

/** The log lines written while it lives. */
struct ImportLog final : public juce::Logger
{
    // The current logger is a global raw pointer, so the old one is put back before this object
    // goes. Nested ones have to end in reverse order.
    ImportLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~ImportLog() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override { lines.add (message); }

    // Null when no logger was set, which is also what the destructor then restores.
    juce::Logger* previous;
    juce::StringArray lines;
};
} // namespace

using RegionJson = RegionFixture;

TEST_F (RegionJson, AnAudioRegionAnswersItsKeysInTheirOrder)
{
    auto& track = addTrack ("7");
    const auto sine = makeSine ("s.wav", 2.0);
    // Imported before it is used, so the region answers c1 and not a generated clip id.
    ASSERT_EQ (regions.importClip (sine.getFullPathName(), "c1")["success"], juce::var (true));

    // The region plays 1 s of a 2 s file, starting at 0.5 s. Hence 1920 and 3840 ticks for start
    // and end, 960 for the offset, and a clipDuration of 2000 ms, which is the length of the file
    // and not of the region.
    auto clip = audioengine::insertWaveClip (track, "s", sine, span (1.0, 2.0, 0.5), audioengine::DeleteExistingClips::no);
    ASSERT_NE (clip, nullptr);
    clip->state.setProperty (qmAppRegionId, "r1", nullptr);
    clip->setColour (juce::Colour (0xff112233));
    clip->setGainDB (-6.0f);
    clip->setFadeIn (TimeDuration::fromSeconds (0.25));
    clip->state.setProperty (quillmoorLoopLengthTicks, 480, nullptr);
    clip->state.setProperty (quillmoorLinkGroupId, "g", nullptr); // MIDI only
    writeRealTimeProperties (clip->state, json::object ({ { "k", 1 } }));

    // What has no value is left out: there is no fadeOut, and no linkGroupId although the state
    // carries one. The colour loses its alpha byte, and the track id appears as a number.
    EXPECT_EQ (compact (regions.serializeRegionAs (*clip, RegionManager::MidiContent::full)),
               R"({"id":"r1","trackId":7,"color":"112233","start":{"ticks":1920,"millis":1000},"end":{"ticks":3840,"millis":2000},)"
               R"("clipStartOffset":{"ticks":960,"millis":500},"clipId":"c1","clipDuration":{"millis":2000},"loopEnabled":false,)"
               R"("loopLength":{"ticks":480},"clipGain":-6,"fadeIn":{"millis":250},"realTimeProperties":{"k":1}})");
}

TEST_F (RegionJson, ColoursCrossfadesAndMissingAudioFollowTheirRules)
{
    auto& track = addTrack ("3");
    track.setColour (juce::Colour (0xffabcdef));
    const auto sine = makeSine ("s.wav", 1.0);
    auto clip = audioengine::insertWaveClip (track, "s", sine, span (0.0, 1.0), audioengine::DeleteExistingClips::no);
    clip->setFadeIn (TimeDuration::fromSeconds (0.02));
    clip->setFadeOut (TimeDuration::fromSeconds (0.1));
    // The crossfade lengths equal the fades set above, 20 and 100 ms. Such a fade is answered as a
    // crossfade only, so the page does not get it twice.
    clip->state.setProperty (quillmoorCrossfadeInMs, 20, nullptr);
    clip->state.setProperty (quillmoorCrossfadeOutMs, 100, nullptr);

    auto region = regions.serializeRegionAs (*clip, RegionManager::MidiContent::full);
    EXPECT_EQ (region["color"], juce::var ("ABCDEF")) << "a transparent clip shows its track's colour";
    EXPECT_EQ (compact (region["crossfadeIn"]), R"({"millis":20})");
    EXPECT_FALSE (region.hasProperty ("fadeIn"));
    EXPECT_FALSE (region.hasProperty ("fadeOut"));
    EXPECT_TRUE (region["id"].toString().startsWith ("region-"));
    // The first call had to make up an id; a second one must find it again, or the page would take
    // the region for a new one.
    EXPECT_EQ (region["id"], regions.serializeRegionAs (*clip, RegionManager::MidiContent::full)["id"]) << "ids stay";

    // A file never imported gets a clip id of its own, recorded with its file.
    const auto clipId = region["clipId"].toString();
    EXPECT_TRUE (clipId.startsWith ("clip-")) << clipId;
    EXPECT_EQ (regions.getClipFile (clipId), sine);
    EXPECT_FALSE (regions.isVolatile());

    // A missing source keeps its marked clip id and reports the stored duration.
    auto gone = audioengine::insertWaveClip (track, "g", folder.getChildFile ("gone.wav"), span (2.0, 3.0),
                                             audioengine::DeleteExistingClips::no);
    gone->state.setProperty (qmAppClipId, "lost", nullptr);
    gone->state.setProperty (quillmoorAudioMissing, true, nullptr);
    gone->state.setProperty (quillmoorMissingClipDurationMs, 1000, nullptr);
    auto missing = regions.serializeRegionAs (*gone, RegionManager::MidiContent::full);
    EXPECT_EQ (missing["clipId"], juce::var ("lost"));
    EXPECT_EQ (missing["audioMissing"], juce::var (true));
    EXPECT_EQ (compact (missing["clipDuration"]), R"({"millis":1000})");
    // Was false after the region whose file exists, and turns true once one without its file has
    // been serialised.
    EXPECT_TRUE (regions.isVolatile());
}

TEST_F (RegionJson, AMidiRegionCarriesItsContentAsAsked)
{
    auto& track = addTrack ("4");
    auto clip = audioengine::insertMIDIClip (track, "m", { TimePosition(), TimePosition::fromSeconds (2.0) });
    clip->state.setProperty (qmAppRegionId, "m1", nullptr);
    clip->state.setProperty (quillmoorLinkGroupId, "g", nullptr);
    auto& note = clip->getSequence().addNote (60, audioengine::BeatPosition(), audioengine::BeatDuration::fromBeats (1), 100, 0, nullptr);
    // A set note id lets the expected text name it.
    note.state.setProperty (midipayload::quillmoorNoteId, "n1", nullptr);

    // Omit leaves the two MIDI keys out, while placeholders writes null in the very places where
    // full puts the arrays. The note of one beat gives 960 ticks.
    struct Case
    {
        RegionManager::MidiContent content;
        const char* expected;
    };
    const Case cases[] = {
        { RegionManager::MidiContent::omit,
          R"({"id":"m1","trackId":4,"start":{"ticks":0,"millis":0},"end":{"ticks":3840,"millis":2000},"linkGroupId":"g","loopEnabled":false})" },
        { RegionManager::MidiContent::placeholders,
          R"({"id":"m1","trackId":4,"start":{"ticks":0,"millis":0},"end":{"ticks":3840,"millis":2000},"midiNotes":null,"midiControllers":null,"linkGroupId":"g","loopEnabled":false})" },
        { RegionManager::MidiContent::full,
          R"({"id":"m1","trackId":4,"start":{"ticks":0,"millis":0},"end":{"ticks":3840,"millis":2000},"midiNotes":[{"id":"n1","pitch":60,"startTicks":0,"durationTicks":960,"velocity":100,"channel":0}],"midiControllers":[],"linkGroupId":"g","loopEnabled":false})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compact (regions.serializeRegionAs (*clip, c.content)), c.expected);
}

TEST_F (RegionJson, RegionsAreFoundByRegionIdOrItemId)
{
    auto& track = addTrack ("1");
    auto clip = audioengine::insertMIDIClip (track, "m", { TimePosition(), TimePosition::fromSeconds (1.0) });
    clip->state.setProperty (qmAppRegionId, "abc", nullptr);

    EXPECT_EQ (regions.findClipByItemId ("abc"), clip.get());
    // The engine's own item id works as well, even though this clip also carries a region id.
    EXPECT_EQ (regions.findClipByItemId (clip->itemID.toString()), clip.get());
    EXPECT_EQ (regions.findClipByItemId ("nope"), nullptr);
}

TEST_F (RegionJson, CopyingStateCarriesIdLoopAndMissingMark)
{
    auto& track = addTrack ("1");
    auto from = audioengine::insertMIDIClip (track, "a", { TimePosition(), TimePosition::fromSeconds (1.0) });
    auto to = audioengine::insertMIDIClip (track, "b", { TimePosition::fromSeconds (2.0), TimePosition::fromSeconds (3.0) });
    from->state.setProperty (qmAppRegionId, "old", nullptr);
    from->state.setProperty (quillmoorLoopEnabled, true, nullptr);
    from->state.setProperty (quillmoorAudioMissing, true, nullptr);
    from->state.setProperty (qmAppClipId, "c", nullptr);
    from->state.setProperty (quillmoorLinkGroupId, "g", nullptr);
    from->setMuted (true);

    // An empty third argument passes on the source's region id, so both clips now answer to the
    // same one. A caller that keeps both has to give a new id, as the second call does.
    RegionManager::copyQuillmoorClipState (*from, *to, {});
    EXPECT_EQ (to->state[qmAppRegionId], juce::var ("old"));
    EXPECT_TRUE (static_cast<bool> (to->state[quillmoorLoopEnabled]));
    EXPECT_EQ (to->state[qmAppClipId], juce::var ("c"));
    EXPECT_TRUE (to->isMuted());
    // The link group stays behind, so a copy does not join the source's group by itself.
    EXPECT_FALSE (to->state.hasProperty (quillmoorLinkGroupId));

    RegionManager::copyQuillmoorClipState (*from, *to, "new");
    EXPECT_EQ (to->state[qmAppRegionId], juce::var ("new"));
}

//==============================================================================
using ClipFiles = RegionFixture;

TEST_F (ClipFiles, ImportAnswersTheFileFactsOrItsFailure)
{
    const auto sine = makeSine ("s.wav", 2.0);
    // The url is the plain path that was passed in, not a file link.
    EXPECT_EQ (compact (regions.importClip (sine.getFullPathName(), "c1")),
               R"({"success":true,"id":"c1","url":")" + sine.getFullPathName() + R"(","durationSec":2,"sampleRate":48000,"channels":2})");

    folder.getChildFile ("text.wav").replaceWithText ("not audio");
    const auto fifo = folder.getChildFile ("pipe.wav");
    // Opening a pipe for reading waits until someone writes to it, and nobody does here.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = folder.getChildFile ("zero.wav");
    // The link itself is an ordinary entry in the folder; it has to be judged by the endless
    // device it points to.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (device, true));
    struct Case
    {
        juce::String path, error;
    };
    // The cases show the order of the tests: a relative path is refused although a file of that
    // name exists in the folder, and a directory counts as a file that does not exist. Only a
    // regular file gets as far as the decoder.
    const Case cases[] = {
        { "", "Clip file path is empty" },
        { "s.wav", "Clip file path must be absolute: s.wav" },
        { folder.getFullPathName(), "Clip file does not exist: " + folder.getFullPathName() },
        { folder.getFullPathName() + "/none.wav", "Clip file does not exist: " + folder.getFullPathName() + "/none.wav" },
        { folder.getFullPathName() + "/text.wav", "Clip audio decoder could not open: " + folder.getFullPathName() + "/text.wav" },
        // Refused at once: reading either would hold the thread for good.
        { fifo.getFullPathName(), "Clip file is not a regular file: " + fifo.getFullPathName() },
        { device.getFullPathName(), "Clip file is not a regular file: " + device.getFullPathName() },
    };

    const auto revision = regions.getPeakFileRevision();
    for (const auto& c : cases)
    {
        const auto reply = regions.importClip (c.path, "bad");
        EXPECT_EQ (reply["success"], juce::var (false)) << c.path;
        EXPECT_EQ (reply["error"].toString(), c.error);
    }
    // A refused import leaves no trace: neither the revision nor the file map may change.
    EXPECT_EQ (regions.getPeakFileRevision(), revision);
    EXPECT_EQ (regions.getClipFileMap().count ("bad"), 0u);
}

TEST_F (ClipFiles, AnEnvelopeIsReducedToItsAudioOnlyWhenThatDecodes)
{
    const auto sine = makeSine ("plain.wav", 0.5);
    juce::MemoryBlock audio;
    sine.loadFileAsData (audio);

    const auto wrapped = folder.getChildFile ("wrapped.wav");
    writeEnvelope (wrapped, audio);
    {
        // The inner block ends the log before the broken file is imported, so only lines of the
        // first import are looked at.
        ImportLog log;
        EXPECT_EQ (regions.importClip (wrapped.getFullPathName(), "w")["success"], juce::var (true));
        EXPECT_TRUE (log.lines.joinIntoString ("\n").contains ("[MultipartAudio] unwrapped " + wrapped.getFullPathName()));
    }
    EXPECT_EQ (sha256Of (wrapped), sha256Of (sine)) << "the file now holds exactly the audio part";

    const auto broken = folder.getChildFile ("broken.wav");
    // The envelope is well formed but its 12 bytes of audio are not. The part has to prove
    // decodable before the file is replaced, so the upload stays as it was.
    writeEnvelope (broken, juce::MemoryBlock ("RIFFnonsense", 12));
    const auto before = sha256Of (broken);
    EXPECT_EQ (regions.importClip (broken.getFullPathName(), "b")["error"].toString(),
               "Clip audio decoder could not open: " + broken.getFullPathName());
    EXPECT_EQ (sha256Of (broken), before);
    // The three are the plain, the wrapped and the broken file.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 3) << "no temporary file is left";
}

TEST_F (ClipFiles, ForgettingKeepsFilesARegionStillPlays)
{
    auto& track = addTrack ("1");
    const auto one = makeSine ("one.wav", 1.0);
    const auto two = makeSine ("two.wav", 1.0);
    regions.importClip (one.getFullPathName(), "c1");
    regions.importClip (two.getFullPathName(), "c2");
    // Only the first file is used by a region; the second is merely imported.
    audioengine::insertWaveClip (track, "one", one, span (0.0, 1.0), audioengine::DeleteExistingClips::no);

    const auto outside = folder.getChildFile ("c1.json");
    outside.replaceWithText ("{}");
    regions.recordPeaksFile ("c1", outside);

    // Both ids are counted, although the clip in use is still listed below with all its facts.
    EXPECT_EQ (compact (regions.removeClipFiles ({ "c1", "c2" })), R"({"success":true,"removedCount":2})");
    EXPECT_TRUE (outside.existsAsFile()) << "a peaks file of a clip in use stays";

    const auto listed = regions.getAllClipFiles();
    ASSERT_EQ (listed.size(), 1);
    EXPECT_EQ (compact (listed[0]),
               R"({"id":"c1","url":")" + one.getFullPathName() + R"(","durationSec":1,"sampleRate":48000,"channels":2})");
    EXPECT_EQ (compact (regions.removeClipFiles ({})), R"({"success":true,"removedCount":0})");
}

TEST_F (ClipFiles, AnEditReplacementForgetsEveryFile)
{
    const auto sine = makeSine ("s.wav", 1.0);
    regions.importClip (sine.getFullPathName(), "c1");
    const auto revision = regions.getPeakFileRevision();

    regions.prepareForEditReplacement();
    EXPECT_TRUE (regions.getClipFileMap().empty());
    // The revision has to rise, not start again, so that whoever remembers the old number sees
    // that the files changed.
    EXPECT_GT (regions.getPeakFileRevision(), revision);
}
} // namespace quillmoor
