/*
 * Follows waveform peaks from an audio file to the path a clip is given. An interval in
 * milliseconds is turned into a bucket size, generatePeaksForFile keeps the lowest and highest
 * sample of a bucket, and the result is written as a JSON sidecar named after the clip id.
 * writePeakFilesForClips does this for a map of clips and returns the files it wrote;
 * PeakFileTable takes such a map, answers lookups by clip id and counts its changes in a revision.
 * The tests write real files, as most of the rules concern what is on disk.
 */
#include "regions/PeakFiles.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "testing/SparseWav.h"
#include "testing/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace quillmoor;

namespace
{
using FoldedRampChannels = std::vector<std::vector<float>>;

/** A 32-bit float WAV, so every sample reads back exactly. */
juce::File writeFloatPeaksWav (const juce::File& file, const FoldedRampChannels& channels, double rate = 48000.0)
{
    // An output stream opened on an existing file appends to it, so an old file has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream and completes the file when it is destroyed on
    // return, so the file is ready for reading only after this function ends.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, static_cast<unsigned> (channels.size()), 32, {}, 0));

    // Channel 0 sets the length for the whole buffer, so at least one channel is needed and none
    // may be longer. One empty channel is allowed and gives a WAV without samples.
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels[0].size()));
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom (static_cast<int> (c), 0, channels[c].data(), static_cast<int> (channels[c].size()));

    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

/** Distinct values on every channel: a ramp folded at an odd period, shifted per channel. */
FoldedRampChannels foldedRamps (int numChannels, int numSamples)
{
    FoldedRampChannels channels (static_cast<size_t> (numChannels));
    // 997 is prime, so steps of 7 pass through 997 different values before the ramp repeats.
    // Sample 1 of channel 0 is 7 / 997 - 0.5, about -0.493. Channel 1 is also negated, so its
    // sample 0 is about 0.369; swapped channels, or minimum and maximum mixed up, can't pass
    // unnoticed.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[static_cast<size_t> (c)].push_back (static_cast<float> (((i * 7 + c * 131) % 997) / 997.0 - 0.5) * (c == 1 ? -1.0f : 1.0f));

    return channels;
}

// A missing key and an empty array both give an empty vector, so callers have to check the size
// before they index.
std::vector<double> peakValues (const juce::var& peaks, const char* key)
{
    std::vector<double> values;
    if (const auto* array = peaks[key].getArray())
        for (const auto& v : *array)
            values.push_back (static_cast<double> (v));
    return values;
}

// Names come in the order they were added, which makes the comparison below fix the order of the
// members as well.
juce::StringArray memberNamesOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST (PeakFiles, SamplesPerBucketStayWithinOneAndTheLength)
{
    // The size is interval times rate over 1000, cut to whole samples: 20 ms at 44100 gives 882,
    // and 25 ms at 48000 gives 1200, held to the length of 1000. Infinity and huge intervals have
    // no 64-bit integer value, so they must be bounded before any conversion.
    const struct
    {
        double intervalMs, rate;
        std::int64_t length, expected;
    } cases[] = {
        { 20.0, 48000.0, 1000, 960 },
        { 20.0, 44100.0, 100000, 882 },
        // Nothing below one sample: zero, negative, tiny and not-a-number intervals.
        { 0.0, 48000.0, 1000, 1 },
        { -20.0, 48000.0, 1000, 1 },
        { 0.03, 48000.0, 1000, 1 },       // 1.44 samples
        { std::nan (""), 48000.0, 1000, 1 },
        // Nothing beyond the file: a page-given interval never sizes a buffer larger than it.
        { 1.0e300, 48000.0, 1000, 1000 },
        { std::numeric_limits<double>::infinity(), 48000.0, 1000, 1000 },
        { 25.0, 48000.0, 1000, 1000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (peakfiles::samplesPerBucket (c.intervalMs, c.rate, c.length), c.expected) << c.intervalMs;
}

TEST (PeakFiles, BucketsFollowTheGridAndTheLastOneMayBeShort)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks");

    // bucketSamples is the size after bounding. An interval of 0.0 gives 1, and 1.0e6 ms would be
    // 48,000,000 samples but is held to the 200,000 in the file.
    const struct
    {
        const char* name;
        int channels, samples;
        double intervalMs;
        int bucketSamples;
    } cases[] = {
        { "short last bucket", 2, 1000, 20.0, 960 },
        { "exact multiple", 2, 1920, 20.0, 960 },
        { "one bucket per sample", 2, 10, 0.0, 1 },
        { "mono", 1, 1000, 20.0, 960 },
        { "six channels", 6, 1000, 20.0, 960 },
        // One bucket longer than a read block: gathered over several blocks.
        { "bucket over blocks", 2, 200000, 1.0e6, 200000 },
        { "blocks end on bucket boundaries", 2, 140000, 20.0, 960 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto signal = foldedRamps (c.channels, c.samples);
        const auto file = writeFloatPeaksWav (folder.getChildFile (juce::String (c.name).replaceCharacter (' ', '_') + ".wav"), signal);
        const auto peaks = peakfiles::generatePeaksForFile (file, c.intervalMs);
        ASSERT_TRUE (peaks.isObject());

        const juce::StringArray stereoKeys { "waveformPeakMins", "waveformPeakMaxes", "waveformPeakMinsRight", "waveformPeakMaxesRight",
                                             "waveformPeakIntervalMs", "durationMs", "sampleRate", "channelCount" };
        const juce::StringArray monoKeys { "waveformPeakMins", "waveformPeakMaxes", "waveformPeakIntervalMs", "durationMs", "sampleRate", "channelCount" };
        // Mono leaves the right-hand arrays out altogether instead of giving them empty, so a
        // reader can tell by the key.
        EXPECT_EQ (memberNamesOf (peaks), c.channels > 1 ? stereoKeys : monoKeys);
        EXPECT_EQ (static_cast<double> (peaks["waveformPeakIntervalMs"]), c.intervalMs) << "as asked, not as the grid gives it";
        // At 48000 samples a second a millisecond has 48, so 1000 samples last about 20.83 ms.
        EXPECT_DOUBLE_EQ (static_cast<double> (peaks["durationMs"]), c.samples / 48.0);
        EXPECT_EQ (static_cast<double> (peaks["sampleRate"]), 48000.0);
        EXPECT_EQ (static_cast<int> (peaks["channelCount"]), c.channels);

        // Rounds up so that a remainder gets its own bucket: 1000 samples give 1959 / 960 = 2, and
        // 1920 give 2879 / 960 = 2 as well.
        const auto expectedBuckets = static_cast<size_t> ((c.samples + c.bucketSamples - 1) / c.bucketSamples);
        const std::pair<const char*, const char*> arrays[] = { { "waveformPeakMins", "waveformPeakMaxes" },
                                                               { "waveformPeakMinsRight", "waveformPeakMaxesRight" } };
        // Six channels still give two pairs of arrays, taken from the first two channels, while
        // channelCount reports 6.
        for (int channel = 0; channel < std::min (c.channels, 2); ++channel)
        {
            const auto mins = peakValues (peaks, arrays[channel].first);
            const auto maxes = peakValues (peaks, arrays[channel].second);
            // Fatal on a mismatch, since the loop below indexes both arrays up to this count.
            ASSERT_EQ (mins.size(), expectedBuckets);
            ASSERT_EQ (maxes.size(), expectedBuckets);

            const auto& samples = signal[static_cast<size_t> (channel)];
            for (size_t b = 0; b < expectedBuckets; ++b)
            {
                const auto first = samples.begin() + static_cast<std::ptrdiff_t> (b * static_cast<size_t> (c.bucketSamples));
                // The end is held to the signal, or the short last bucket would read past it. With
                // 1000 samples, bucket 1 covers 960 up to 1000, which is 40 samples.
                const auto last = samples.begin() + static_cast<std::ptrdiff_t> (std::min ((b + 1) * static_cast<size_t> (c.bucketSamples), samples.size()));
                const auto [low, high] = std::minmax_element (first, last);
                // Exact equality is right here: the file stores 32-bit floats, and a float turned
                // into a double keeps its value.
                ASSERT_EQ (mins[b], *low) << "channel " << channel << " bucket " << b;
                ASSERT_EQ (maxes[b], *high) << "channel " << channel << " bucket " << b;
            }
        }
    }
}

TEST (PeakFiles, UnreadableEmptyOversizedOrCancelledInputGivesNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks");
    const auto text = folder.getChildFile ("notes.wav");
    text.replaceWithText ("not audio at all");
    const auto fifo = folder.getChildFile ("pipe.wav");
    // Opening a pipe for reading waits until something opens it for writing, so a generator that
    // tried it would hang this test instead of failing it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto audio = writeFloatPeaksWav (folder.getChildFile ("a.wav"), foldedRamps (2, 100));

    // The bucket limit: at one sample per bucket, 4,000,000 samples pass and one more does not.
    const auto atLimit = folder.getChildFile ("limit.wav");
    const auto beyond = folder.getChildFile ("beyond.wav");
    ASSERT_TRUE (quillmoor::testing::writeSparseSilentWav (atLimit, peakfiles::maxBucketCount));
    ASSERT_TRUE (quillmoor::testing::writeSparseSilentWav (beyond, peakfiles::maxBucketCount + 1));

    const struct
    {
        const char* name;
        juce::File file;
        double intervalMs;
        // Asked whether to give up; null means the work can't be stopped.
        peakfiles::StopTest stop;
    } cases[] = {
        { "missing", folder.getChildFile ("missing.wav"), 20.0, nullptr },
        { "folder", folder, 20.0, nullptr },
        { "not audio", text, 20.0, nullptr },
        { "a pipe is never opened (it would block)", fifo, 20.0, nullptr },
        { "empty", writeFloatPeaksWav (folder.getChildFile ("empty.wav"), { {} }), 20.0, nullptr },
        { "too many buckets", beyond, 0.0, nullptr },
        { "cancelled", audio, 20.0, [] { return true; } },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (peakfiles::generatePeaksForFile (c.file, c.intervalMs, c.stop).isVoid()) << c.name;

    // The limit itself is still allowed, so the check must refuse counts above it, not from it on.
    EXPECT_EQ (peakValues (peakfiles::generatePeaksForFile (atLimit, 0.0), "waveformPeakMins").size(), static_cast<size_t> (peakfiles::maxBucketCount));
    // 4,000,001 samples at 960 a bucket fill 4166 buckets and leave 641 for one more. The limit is
    // on buckets, not on the length of the file.
    EXPECT_EQ (peakValues (peakfiles::generatePeaksForFile (beyond, 20.0), "waveformPeakMins").size(), 4167u)
        << "a coarser interval on the same file is fine";
}

TEST (PeakFiles, SidecarNamesKeepLettersOfEveryScript)
{
    // Letters, digits, hyphens and underscores stay; any other character here becomes one
    // underscore, dots included, which is why "../x" turns into three underscores and x. The count
    // goes by characters, not bytes: the musical note takes three bytes but gives one underscore.
    // An empty id falls back to "clip".
    const struct
    {
        juce::String id, expected;
    } cases[] = {
        { "clip-1700000000000-0.25", "clip-1700000000000-0_25.json" },
        { "a/b c", "a_b_c.json" },
        { juce::String::fromUTF8 ("é-1"), juce::String::fromUTF8 ("é-1.json") },
        { juce::String::fromUTF8 ("日本語_2"), juce::String::fromUTF8 ("日本語_2.json") },
        { "", "clip.json" },
        // Nothing leaves the cache folder.
        { "../x", "___x.json" },
        { "..", "__.json" },
        { juce::String::fromUTF8 ("a\xe2\x99\xaa"), "a_.json" }, // a musical note is no letter
        { "tab\there", "tab_here.json" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (peakfiles::sidecarNameFor (c.id), c.expected) << c.id;

    // Different ids can therefore share one sidecar, so a file name can't be turned back into a
    // clip id.
    EXPECT_EQ (peakfiles::sidecarNameFor ("x y"), peakfiles::sidecarNameFor ("x_y")) << "the later write wins";
}

TEST (PeakFiles, SidecarsAreMultiLineJsonInTheProductsPeaksCache)
{
    const auto cache = folders::productDataFolder().getChildFile ("peaks-cache");
    EXPECT_EQ (peakfiles::peaksCacheFolder(), cache);

    const auto peaks = json::object ({ { "waveformPeakMins", juce::Array<juce::var> { -0.5, -0.25 } },
                                       { "waveformPeakMaxes", juce::Array<juce::var> { 0.5, 0.25 } },
                                       { "waveformPeakIntervalMs", 20 },
                                       { "durationMs", 41.5 },
                                       { "sampleRate", 48000.0 },
                                       { "channelCount", 1 } });

    const auto path = peakfiles::writePeaksSidecar ("a/b c", peaks);
    EXPECT_EQ (path, cache.getChildFile ("a_b_c.json").getFullPathName());

    juce::MemoryBlock bytes;
    // Read as raw bytes, because loading as text could drop a byte order mark before the check
    // below sees it.
    ASSERT_TRUE (juce::File (path).loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_FALSE (text.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf")));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the pairs taken out, a newline that is left had no carriage return before it.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
    // Comparing compact text leaves out the line layout but still checks values and member order.
    EXPECT_EQ (json::toString (quillmoor::testing::parseJson (text), json::Layout::compact),
               json::toString (peaks, json::Layout::compact));

    const auto unicode = peakfiles::writePeaksSidecar (juce::String::fromUTF8 ("é-1"), peaks);
    EXPECT_EQ (unicode, cache.getChildFile (juce::String::fromUTF8 ("é-1.json")).getFullPathName());
    EXPECT_TRUE (juce::File (unicode).existsAsFile());

    // Only an object is written.
    for (const auto& notAnObject : { juce::var (3), juce::var (juce::Array<juce::var> { 1 }), juce::var(), juce::var ("x") })
        EXPECT_EQ (peakfiles::writePeaksSidecar ("other", notAnObject), "");
    // A refused value must not leave an empty file behind either.
    EXPECT_FALSE (cache.getChildFile ("other.json").exists());

    // A later write for the same name replaces the file whole, leaving nothing beside it.
    const auto smaller = json::object ({ { "waveformPeakMins", juce::Array<juce::var>() } });
    // This id maps to the same name as "a/b c" above. The new text is shorter than the old, so
    // leftovers of the old content would break the parse or the comparison.
    EXPECT_EQ (peakfiles::writePeaksSidecar ("a_b_c", smaller), path);
    EXPECT_EQ (json::toString (quillmoor::testing::parseJson (juce::File (path).loadFileAsString()), json::Layout::compact),
               R"({"waveformPeakMins":[]})");
    // The search includes hidden entries, so a temporary file with a leading dot would be found
    // too.
    for (const auto& entry : cache.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        EXPECT_TRUE (entry.getFileName().endsWith (".json") && ! entry.isHidden()) << entry.getFileName() << ": no temporary file stays";
}

TEST (PeakFiles, EveryClipFileGetsItsSidecarUnlessTheWalkIsStopped)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks");
    const auto audio = writeFloatPeaksWav (folder.getChildFile ("a.wav"), foldedRamps (2, 2000));
    const auto text = folder.getChildFile ("t.wav");
    text.replaceWithText ("not audio");

    // Two ids share one audio file and must get a sidecar each. The other four stand for no file,
    // a folder, a missing file and one that is not audio; they are passed over without ending the
    // walk.
    const std::map<juce::String, juce::File> clipFiles {
        { "clip-a", audio }, { "clip-empty", juce::File() }, { "clip-folder", folder },
        { "clip-missing", folder.getChildFile ("gone.wav") }, { "clip-text", text }, { "clip/b", audio },
    };

    const auto written = peakfiles::writePeakFilesForClips (clipFiles, 20.0, nullptr);
    ASSERT_TRUE (written.has_value());
    // The key stays the id as given, "clip/b", while the file name uses the cleaned form. Looking
    // up by the cleaned name would miss the clip.
    const std::map<juce::String, juce::File> expected { { "clip-a", peakfiles::peaksCacheFolder().getChildFile ("clip-a.json") },
                                                        { "clip/b", peakfiles::peaksCacheFolder().getChildFile ("clip_b.json") } };
    EXPECT_EQ (*written, expected);
    // 2000 samples at 960 a bucket give two full buckets and one of 80.
    EXPECT_EQ (quillmoor::testing::parseJson (expected.at ("clip-a").loadFileAsString())["waveformPeakMins"].size(), 3);

    // No value at all differs from an empty map: the first means the walk was stopped, the second
    // would mean that it finished without a sidecar to show.
    EXPECT_FALSE (peakfiles::writePeakFilesForClips (clipFiles, 20.0, [] { return true; }).has_value()) << "a stopped walk applies nothing";
}

TEST (PeakFiles, PeaksTextRefusesAFolderAndCreatesAMissingParent)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks");
    const auto peaks = json::object ({ { "waveformPeakMins", juce::Array<juce::var>() } });

    const auto nested = folder.getChildFile ("new/deeper/p.json");
    EXPECT_TRUE (peakfiles::writePeaksText (nested, peaks));
    EXPECT_TRUE (nested.existsAsFile());

    const auto occupied = folder.getChildFile ("taken");
    // Creating the file also creates the folder "taken", so the target path is now a folder that
    // is not empty.
    occupied.getChildFile ("keep.txt").create();
    EXPECT_FALSE (peakfiles::writePeaksText (occupied, peaks));
    EXPECT_TRUE (occupied.getChildFile ("keep.txt").existsAsFile()) << "the folder and its content stay";
}

TEST (PeakFileTable, RecordsOnlyExistingFilesAndAdvancesTheRevisionForEach)
{
    const auto folder = quillmoor::testing::makeTempFolder ("table");
    const auto a = folder.getChildFile ("a.json");
    const auto b = folder.getChildFile ("b.json");
    a.replaceWithText ("{}");
    b.replaceWithText ("{}");

    peakfiles::PeakFileTable table;
    EXPECT_EQ (table.revision(), 0u);

    const std::map<juce::String, juce::File> generated {
        { "c1", a }, { "c2", juce::File() }, { "c3", folder.getChildFile ("missing.json") }, { "c4", folder }, { "c5", b },
    };
    // Two of the five entries name an existing file. A default file, a missing one and a folder
    // are skipped and don't advance the revision.
    EXPECT_EQ (table.applyGeneratedPeakFiles (generated), 2);
    EXPECT_EQ (table.revision(), 2u);

    const struct
    {
        const char* clipId;
        juce::String path;
    } lookups[] = { { "c1", a.getFullPathName() }, { "c2", {} }, { "c3", {} }, { "c4", {} }, { "c5", b.getFullPathName() }, { "nope", {} } };
    for (const auto& l : lookups)
    {
        const auto found = table.peaksFileFor (l.clipId);
        EXPECT_EQ (found.path, l.path) << l.clipId;
        // Clips whose files were refused have no record, so a file that turns up later can't
        // change the answer and nothing has to be checked again.
        EXPECT_FALSE (found.dependsOnDisk) << l.clipId;
    }

    // A newer file for the same clip replaces the older one.
    table.applyGeneratedPeakFiles ({ { "c1", b } });
    EXPECT_EQ (table.peaksFileFor ("c1").path, b.getFullPathName());
    // Replacing a record counts as a change too, so text built with the older path is known to be
    // stale.
    EXPECT_EQ (table.revision(), 3u);
}

TEST (PeakFileTable, AFileThatGoesIsDroppedFromTheNextListAndComesBackWithTheFile)
{
    const auto folder = quillmoor::testing::makeTempFolder ("table");
    const auto file = folder.getChildFile ("c1.json");
    file.replaceWithText ("{}");

    // Follows one record through its states: confirmed, where lookups trust the path; vanished,
    // after dropVanishedFiles has missed the file; and confirmed again once a lookup finds it
    // back. The record survives this, until forget or clear removes it.
    peakfiles::PeakFileTable table;
    table.record ("c1", file);
    ASSERT_EQ (table.peaksFileFor ("c1").path, file.getFullPathName());
    EXPECT_FALSE (table.dropVanishedFiles()) << "all confirmed files are there";
    const auto before = table.revision();

    // Confirmed files are not looked up again while building JSON: the list asks first.
    file.deleteFile();
    EXPECT_EQ (table.peaksFileFor ("c1").path, file.getFullPathName());
    EXPECT_TRUE (table.dropVanishedFiles());
    EXPECT_EQ (table.revision(), before + 1) << "so the region texts are built again";
    // The loss is reported once. Were it reported again on later calls, the region texts would be
    // rebuilt for as long as the file is gone.
    EXPECT_FALSE (table.dropVanishedFiles());

    const auto missing = table.peaksFileFor ("c1");
    EXPECT_EQ (missing.path, "");
    EXPECT_TRUE (missing.dependsOnDisk) << "the text depends on the disk until the file is back";
    EXPECT_EQ (table.recordedFileFor ("c1"), file) << "the record stays";

    file.replaceWithText ("{}");
    // No new record call is needed: for a vanished file the lookup itself goes to the disk.
    EXPECT_EQ (table.peaksFileFor ("c1").path, file.getFullPathName());

    // The file still exists at this point, so the empty answers below come from the removed record
    // and not from the disk.
    table.forget ("c1");
    EXPECT_EQ (table.peaksFileFor ("c1").path, "");
    EXPECT_EQ (table.recordedFileFor ("c1"), juce::File());

    table.record ("c2", file);
    const auto beforeClear = table.revision();
    table.clear();
    EXPECT_EQ (table.peaksFileFor ("c2").path, "");
    // Clearing advances the revision as well, or text that still names the old path would pass as
    // current.
    EXPECT_EQ (table.revision(), beforeClear + 1);
}
