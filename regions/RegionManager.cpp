/*
 * Gives the clips of the live Edit lasting ids, describes them as JSON and keeps the map from clip
 * ids to audio files. serializeRegionAs is the main path: it secures the region id, then adds
 * audio or MIDI keys, and for audio resolveClipId looks up or fills clipFiles, so even const calls
 * can change clips and the map. Changes to clipFiles advance the revision held by peakFiles, and
 * volatileFlag is raised when the JSON rests on something on disk. importClip and recordClipFile
 * add files, removeClipFiles drops unused ones, and prepareForEditReplacement empties everything
 * before another Edit comes in.
 */
#include "regions/RegionManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "engine/MultipartAudio.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "regions/MidiPayload.h"
#include "regions/RealTimeProperties.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace quillmoor
{
namespace regionprops
{
// These texts are the keys under which the values sit in a clip's state, so renaming one leaves
// values stored under the old name unread.
const juce::Identifier qmAppRegionId { "qmAppRegionId" };
const juce::Identifier qmAppClipId { "qmAppClipId" };
const juce::Identifier quillmoorAudioMissing { "quillmoorAudioMissing" };
const juce::Identifier quillmoorMissingClipDurationMs { "quillmoorMissingClipDurationMs" };
const juce::Identifier quillmoorLoopEnabled { "quillmoorLoopEnabled" };
const juce::Identifier quillmoorLoopLengthTicks { "quillmoorLoopLengthTicks" };
const juce::Identifier quillmoorLoopLengthMillis { "quillmoorLoopLengthMillis" };
const juce::Identifier quillmoorCrossfadeInMs { "quillmoorCrossfadeInMs" };
const juce::Identifier quillmoorCrossfadeOutMs { "quillmoorCrossfadeOutMs" };
const juce::Identifier quillmoorCrossfadePendingMs { "quillmoorCrossfadePendingMs" };
const juce::Identifier quillmoorLinkGroupId { "quillmoorLinkGroupId" };
} // namespace regionprops

namespace
{
using namespace regionprops;

constexpr int maxIdAttempts = 10000;

/** A random fraction in [0, 1) written with six significant digits, as "%g" does. */
juce::String randomFractionText()
{
    char text[32];
    // Very small fractions come out with an exponent, 0.000012 as "1.2e-05", so an id has to be
    // handled as opaque text and not split at its dashes.
    std::snprintf (text, sizeof (text), "%g", juce::Random::getSystemRandom().nextDouble());
    return text;
}

/** "<prefix>-<ms + attempt>-<fraction>", tried until `isTaken` says no; empty after
    10000 collisions. */
template <typename IsTaken>
juce::String makeUniqueId (const char* prefix, IsTaken isTaken)
{
    const auto startMs = juce::Time::currentTimeMillis();

    for (int attempt = 0; attempt < maxIdAttempts; ++attempt)
    {
        // The clock is read once and the attempt is added to it: after a collision at 5000 the
        // next candidate carries 5001 and a new fraction.
        const auto candidate = juce::String (prefix) + "-" + juce::String (startMs + attempt) + "-" + randomFractionText();
        if (! isTaken (candidate))
            return candidate;
    }

    return {};
}

// A missing property reads as 0, which the callers here treat as "not set".
double numberProperty (const juce::ValueTree& state, const juce::Identifier& name)
{
    return static_cast<double> (state.getProperty (name, 0.0));
}

/** "trackId" reads the leading digits of the track's id; no digits give 0. */
juce::int64 trackIdNumber (const juce::String& id)
{
    return id.initialSectionContainingOnly ("0123456789").getLargeIntValue();
}

juce::var millisJson (double millis)
{
    return json::object ({ { "millis", millis } });
}

// The switch is written in every case, but "loopLength" only when a length is positive. Ticks and
// milliseconds are independent: stored values of 3840 and 0 give an object with "ticks" alone.
void addLoopKeys (const juce::ValueTree& state, juce::DynamicObject& region)
{
    region.setProperty ("loopEnabled", static_cast<bool> (state.getProperty (quillmoorLoopEnabled, false)));

    const auto ticks = numberProperty (state, quillmoorLoopLengthTicks);
    const auto millis = numberProperty (state, quillmoorLoopLengthMillis);
    if (ticks <= 0.0 && millis <= 0.0)
        return;

    auto* length = new juce::DynamicObject();
    if (ticks > 0.0)
        length->setProperty ("ticks", ticks);
    if (millis > 0.0)
        length->setProperty ("millis", millis);
    region.setProperty ("loopLength", juce::var (length));
}

/** Looked at without blocking: a FIFO or device at a clip's path is no clip. */
bool isRegularFile (const juce::File& file)
{
    return file.getFullPathName().isNotEmpty() && untrusted::regularFileStatus (file) == untrusted::FileStatus::ok;
}

/** Peaks files of the program's own cache are the only ones it deletes. */
bool liesInPeaksCache (const juce::File& file)
{
    const auto cache = peakfiles::peaksCacheFolder();
    // A link is judged by the file it points to, so a link inside the cache that leads elsewhere
    // does not count as a cache file.
    return file.getLinkedTarget().isAChildOf (cache.getLinkedTarget());
}

juce::var importFailure (const juce::String& message)
{
    return json::object ({ { "success", false }, { "error", message } });
}

/** The file with "~" read as the home folder. */
juce::File fileFromClipPath (const juce::String& path)
{
    if (path.startsWithChar ('~'))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + path.substring (1);
    return juce::File (path);
}
} // namespace

// jobRegistry refers to the object ownJobRegistry holds, so ownJobRegistry has to stay declared
// before it in the class; members are initialised in declaration order.
RegionManager::RegionManager (EngineManager& e)
    : engine (e), ownJobRegistry (std::make_unique<RegionJobRegistry>()), jobRegistry (*ownJobRegistry)
{
}

// ownJobRegistry stays null here, and the registry passed in has to outlive this object.
RegionManager::RegionManager (EngineManager& e, RegionJobRegistry& jobs) : engine (e), jobRegistry (jobs) {}

RegionManager::~RegionManager() = default;

//==============================================================================
juce::String RegionManager::makeUniqueAppRegionId() const
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return makeUniqueId ("region", [] (const juce::String&) { return false; });

    // Collected once, so that each further attempt costs a set lookup and not another walk over
    // all clips. Clips without an id add an empty text, which no candidate can equal.
    std::set<juce::String> taken;
    for (auto* track : audioengine::getAudioTracks (*edit))
        for (auto* clip : track->getClips())
            taken.insert (clip->state.getProperty (qmAppRegionId).toString());

    return makeUniqueId ("region", [&taken] (const juce::String& candidate) { return taken.count (candidate) > 0; });
}

juce::String RegionManager::ensureRegionAppId (audioengine::Clip& clip) const
{
    if (const auto stored = clip.state.getProperty (qmAppRegionId).toString(); stored.isNotEmpty())
        return stored;

    const auto id = makeUniqueAppRegionId();
    // Stored without an undo manager, so undoing an edit cannot take away an id that has already
    // been handed out.
    if (id.isNotEmpty())
        clip.state.setProperty (qmAppRegionId, id, nullptr);
    return id;
}

juce::String RegionManager::ensureAppClipId (audioengine::WaveAudioClip& clip) const
{
    if (const auto stored = clip.state.getProperty (qmAppClipId).toString(); stored.isNotEmpty())
        return stored;

    // Only the keys of clipFiles are checked, not the ids stored on clips. A new id therefore
    // becomes visible to this check once the caller has recorded its file.
    const auto id = makeUniqueId ("clip", [this] (const juce::String& candidate) { return clipFiles.count (candidate) > 0; });
    if (id.isNotEmpty())
        clip.state.setProperty (qmAppClipId, id, nullptr);
    return id;
}

void RegionManager::copyQuillmoorClipState (const audioengine::Clip& from, audioengine::Clip& to, const juce::String& regionId)
{
    // A given regionId wins over the one `from` carries. When both are empty, `to` keeps whatever
    // id it has.
    const auto id = regionId.isNotEmpty() ? regionId : from.state.getProperty (qmAppRegionId).toString();
    if (id.isNotEmpty())
        to.state.setProperty (qmAppRegionId, id, nullptr);

    // Only properties that `from` really has are copied, so the others keep their value on `to`. A
    // waiting crossfade and the link group are not among them.
    for (const auto* name : { &quillmoorLoopEnabled, &quillmoorLoopLengthTicks, &quillmoorLoopLengthMillis, &quillmoorCrossfadeInMs,
                              &quillmoorCrossfadeOutMs })
        if (from.state.hasProperty (*name))
            to.state.setProperty (*name, from.state.getProperty (*name), nullptr);

    // A mute is only ever added: an unmuted `from` does not unmute `to`.
    if (from.isMuted())
        to.setMuted (true);

    // The mark and the clip id have to travel together, because addAudioClipKeys takes a clip as
    // missing its audio only when it has both. A clip with its audio gets its clip id later, from
    // its file path in resolveClipId.
    if (static_cast<bool> (from.state.getProperty (quillmoorAudioMissing, false)))
        for (const auto* name : { &qmAppClipId, &quillmoorAudioMissing, &quillmoorMissingClipDurationMs })
            if (from.state.hasProperty (*name))
                to.state.setProperty (*name, from.state.getProperty (*name), nullptr);
}

namespace
{
/** The clip of an audio track whose element is `element`, when it is one. */
audioengine::Clip* clipOfState (audioengine::Edit& edit, const juce::ValueTree& element)
{
    const auto parent = element.getParent();
    // ValueTree comparison asks whether both refer to the same node, not whether their contents
    // match. An element whose parent is no audio track gives null, and findClipByItemId then falls
    // back to its own walk.
    for (auto* track : audioengine::getAudioTracks (edit))
        if (track->state == parent)
            for (auto* clip : track->getClips())
                if (clip->state == element)
                    return clip;

    return nullptr;
}
} // namespace

audioengine::Clip* RegionManager::findClipByItemId (const juce::String& id) const
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return nullptr;

    // Text such as "1042" can be an item number as well as a stored region id, so it skips the
    // index and goes to the walk, which tests both. Any other text leaves the item number at -1.
    const bool readsAsNumber = id.isNotEmpty() && id.containsOnly ("0123456789");
    const auto itemNumber = readsAsNumber ? id.getLargeIntValue() : juce::int64 (-1);

    // An id that cannot be an item number names the one clip that carries it; no carrier
    // means no such clip. Several carriers, or one that is not a track's clip, are settled
    // by the walk below, which keeps the Edit's order.
    if (! readsAsNumber)
    {
        const auto carriers = regionIds.carriersOf (edit->state, id);
        if (carriers.empty())
            return nullptr;

        if (carriers.size() == 1)
            if (auto* clip = clipOfState (*edit, carriers.front()))
                return clip;
    }

    // If digits match the stored id of one clip and the item number of another, the clip that
    // comes first in the Edit is returned.
    for (auto* track : audioengine::getAudioTracks (*edit))
        for (auto* clip : track->getClips())
            if (clip->state.getProperty (qmAppRegionId).toString() == id || clip->itemID.getRawID() == itemNumber)
                return clip;

    return nullptr;
}

//==============================================================================
juce::var RegionManager::timeJson (double seconds) const
{
    return json::object ({ { "ticks", engine.timeToTicks (audioengine::TimePosition::fromSeconds (seconds)) },
                           { "millis", seconds * 1000.0 } });
}

juce::var RegionManager::serializeRegionAs (audioengine::Clip& clip, MidiContent content) const
{
    auto* region = new juce::DynamicObject();
    // The var takes a counted reference straight away, so the object is released on every way out
    // while the raw pointer is used to fill it.
    juce::var result (region);

    region->setProperty ("id", ensureRegionAppId (clip));

    auto* track = clip.getTrack();
    region->setProperty ("trackId", track != nullptr ? trackIdNumber (engine.getTrackAppId (*track)) : juce::int64 (0));

    // An alpha of zero means that no colour is set. The clip's own colour comes first, then the
    // track's, and with neither the key is left out; the text is six hexadecimal digits without
    // alpha.
    if (const auto colour = clip.getColour(); colour.getAlpha() != 0)
        region->setProperty ("color", colour.toDisplayString (false));
    else if (track != nullptr && track->getColour().getAlpha() != 0)
        region->setProperty ("color", track->getColour().toDisplayString (false));

    if (clip.isMuted())
        region->setProperty ("muted", true);

    const auto position = clip.getPosition();
    region->setProperty ("start", timeJson (position.getStart().inSeconds()));
    region->setProperty ("end", timeJson (position.getEnd().inSeconds()));
    if (position.getOffset().inSeconds() > 0.0)
        region->setProperty ("clipStartOffset", timeJson (position.getOffset().inSeconds()));

    if (auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (&clip))
        addAudioClipKeys (*wave, *region);
    else if (auto* midi = dynamic_cast<audioengine::MidiClip*> (&clip))
        addMidiClipKeys (*midi, content, *region);

    if (auto properties = readRealTimeProperties (clip.state); properties.isObject())
        region->setProperty ("realTimeProperties", properties);

    // Audio clips already got their loop keys in addAudioClipKeys; every other kind gets them
    // here.
    if (dynamic_cast<audioengine::WaveAudioClip*> (&clip) == nullptr)
        addLoopKeys (clip.state, *region);

    return result;
}

juce::String RegionManager::resolveClipId (audioengine::WaveAudioClip& clip, bool audioMissing) const
{
    const auto stored = clip.state.getProperty (qmAppClipId).toString();
    // With the audio missing there is no file to check the id against, so the stored id is kept as
    // it is, even when empty.
    if (audioMissing)
        return stored;

    const auto file = clip.getOriginalFile();
    const auto path = file.getFullPathName();

    // The stored id counts only while the map still gives it this clip's path, since importClip or
    // recordClipFile may have pointed the same id at another file.
    if (stored.isNotEmpty())
        if (auto entry = clipFiles.find (stored); entry != clipFiles.end() && entry->second.getFullPathName() == path)
            return stored;

    // Regions that play the same file share one clip id this way: the first in id order that maps
    // to the path.
    for (const auto& [clipId, clipFile] : clipFiles)
        if (clipFile.getFullPathName() == path)
            return clipId;

    // No id is made for a file that is not there yet. The volatile flag tells the reader of the
    // JSON that it can change once the file appears, without any change to the Edit.
    if (! isRegularFile (file))
    {
        volatileFlag = true;
        return {};
    }

    // A stored id is handed back before a new one is made, so an id that came with a loaded
    // session is entered in clipFiles again here, after prepareForEditReplacement had emptied the
    // map.
    const auto made = ensureAppClipId (clip);
    if (made.isNotEmpty())
    {
        clipFiles[made] = file;
        peakFiles.advanceRevision();
    }
    return made;
}

void RegionManager::addAudioClipKeys (audioengine::WaveAudioClip& clip, juce::DynamicObject& region) const
{
    const bool audioMissing = static_cast<bool> (clip.state.getProperty (quillmoorAudioMissing, false))
                              && clip.state.getProperty (qmAppClipId).toString().isNotEmpty();

    if (const auto clipId = resolveClipId (clip, audioMissing); clipId.isNotEmpty())
    {
        // resolveClipId may have found a different id through the path, so the clip is brought in
        // line with the map. Setting an equal value is no change to a ValueTree.
        clip.state.setProperty (qmAppClipId, clipId, nullptr);
        region.setProperty ("clipId", clipId);
        if (audioMissing)
            region.setProperty ("audioMissing", true);

        const auto peaks = peakFiles.peaksFileFor (clipId);
        if (peaks.path.isNotEmpty())
            region.setProperty ("peaksFile", peaks.path);
        if (peaks.dependsOnDisk)
            volatileFlag = true;
    }

    // A length of zero means that the source gives none at present, so the JSON is marked
    // volatile. The duration stored for missing audio then steps in: 0 s with 4000 stored reports
    // 4000 ms, and with neither the key is left out.
    const auto sourceSeconds = clip.getSourceLength().inSeconds();
    if (sourceSeconds <= 0.0)
        volatileFlag = true;

    const auto missingMs = numberProperty (clip.state, quillmoorMissingClipDurationMs);
    if (sourceSeconds > 0.0)
        region.setProperty ("clipDuration", millisJson (sourceSeconds * 1000.0));
    else if (missingMs > 0.0)
        region.setProperty ("clipDuration", millisJson (missingMs));

    addLoopKeys (clip.state, region);
    region.setProperty ("clipGain", static_cast<double> (clip.getGainDB()));

    // A crossfade half has an engine fade of the same length under it, so reporting both would
    // describe one fade twice: a crossfade-in of 50 ms over a fade of 0.05 s gives "crossfadeIn"
    // only. A crossfade-out half just suppresses "fadeOut", as the junction is reported by the
    // region on its right.
    const auto fades = clip.getEffectiveFades();
    const auto crossfadeInMs = numberProperty (clip.state, quillmoorCrossfadeInMs);
    const auto crossfadeOutMs = numberProperty (clip.state, quillmoorCrossfadeOutMs);

    if (crossfadeInMs > 0.0)
        region.setProperty ("crossfadeIn", millisJson (crossfadeInMs));
    if (fades.in.inSeconds() > 0.0 && crossfadeInMs <= 0.0)
        region.setProperty ("fadeIn", millisJson (fades.in.inSeconds() * 1000.0));
    if (fades.out.inSeconds() > 0.0 && crossfadeOutMs <= 0.0)
        region.setProperty ("fadeOut", millisJson (fades.out.inSeconds() * 1000.0));
}

void RegionManager::addMidiClipKeys (audioengine::MidiClip& clip, MidiContent content, juce::DynamicObject& region) const
{
    if (content == MidiContent::full)
    {
        const auto payload = midipayload::serializeMidiList (clip.getSequence());
        region.setProperty ("midiNotes", payload["midiNotes"]);
        region.setProperty ("midiControllers", payload["midiControllers"]);
    }
    else if (content == MidiContent::placeholders)
    {
        region.setProperty ("midiNotes", {});
        region.setProperty ("midiControllers", {});
    }

    // The take keys appear only for clips that have takes. With placeholders the takes value stays
    // void, but the active take is still the real number.
    if (content != MidiContent::omit && clip.hasAnyTakes())
    {
        if (content == MidiContent::full)
        {
            juce::Array<juce::var> takes;
            for (int index = 0; index < clip.getNumTakes (true); ++index)
                if (auto* take = clip.getTakeSequence (index))
                    takes.add (midipayload::serializeMidiList (*take));
            region.setProperty ("midiTakes", takes);
        }
        else
            region.setProperty ("midiTakes", {});

        region.setProperty ("activeMidiTake", clip.getCurrentTake());
    }

    // The link group and the playback mark are no note content, so they are reported even when the
    // MIDI content is omitted.
    if (const auto group = clip.state.getProperty (quillmoorLinkGroupId).toString(); group.isNotEmpty())
        region.setProperty ("linkGroupId", group);
    if (clip.hasPlaybackMidiOverride())
        region.setProperty ("hasPlaybackMidi", true);
}

//==============================================================================
std::optional<RegionManager::ClipFileInfo> RegionManager::readClipFileInfo (const juce::File& file) const
{
    std::unique_ptr<juce::AudioFormatReader> reader (engine.getFormatManager().createReaderFor (file));
    // Written as a negated comparison so that a rate that is not a number is refused along with
    // zero, before it is used as a divisor: 88200 samples at 44100 Hz give 2 s.
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return std::nullopt;

    return ClipFileInfo { file, static_cast<double> (reader->lengthInSamples) / reader->sampleRate, reader->sampleRate,
                          static_cast<int> (reader->numChannels) };
}

namespace
{
/** Replaces a multipart envelope by its audio part, but only when that part opens as
    audio: the part is written beside the file and renamed over it in one step. Anything
    else leaves the file byte for byte as it was. */
void unwrapMultipartEnvelope (const juce::File& file, juce::AudioFormatManager& formats)
{
    // The part is an offset and a length into this block, so the block has to live until the part
    // has been written.
    juce::MemoryBlock block;
    const auto part = multipartaudio::loadEnvelope (file, block);
    if (! part)
        return;

    // Lying in the target's own folder lets the final step be a rename within one volume. Its
    // destructor deletes the temporary file on each early return.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (! out.openedOk() || ! out.write (static_cast<const char*> (block.getData()) + part->offset, part->length))
            return;
        // Up to 16384 bytes can still be waiting in the stream's buffer, so a full disk may show
        // only after the flush. The enclosing block then closes the file before it is opened for
        // reading.
        out.flush();
        if (out.getStatus().failed())
            return;
    }

    {
        // The block closes the reader before the file it has open is renamed.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (temporary.getFile()));
        if (reader == nullptr || ! (reader->sampleRate > 0.0))
            return;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return;

    juce::Logger::writeToLog ("[MultipartAudio] unwrapped " + file.getFullPathName() + ": kept the audio part, "
                              + juce::String (static_cast<juce::int64> (part->length)) + " of "
                              + juce::String (static_cast<juce::int64> (block.getSize())) + " bytes");
}
} // namespace

juce::var RegionManager::importClip (const juce::String& filePath, const juce::String& clipId)
{
    if (filePath.isEmpty())
        return importFailure ("Clip file path is empty");
    if (! filePath.startsWithChar ('/') && ! filePath.startsWithChar ('~'))
        return importFailure ("Clip file path must be absolute: " + filePath);

    // A FIFO or device is refused at once: reading one would hold the message thread.
    const auto file = fileFromClipPath (filePath);
    const auto status = file.getFullPathName().isEmpty() ? untrusted::FileStatus::missing : untrusted::regularFileStatus (file);
    // A folder is let past this test and gets the "does not exist" text below, which leaves this
    // message to FIFOs, devices and the like.
    if (status == untrusted::FileStatus::notAFile && ! file.isDirectory())
        return importFailure ("Clip file is not a regular file: " + filePath);
    if (status != untrusted::FileStatus::ok)
        return importFailure ("Clip file does not exist: " + filePath);

    // There is no result to check: whether the file was unwrapped or left alone, the decoder that
    // opens it next decides on the import.
    unwrapMultipartEnvelope (file, engine.getFormatManager());

    const auto info = readClipFileInfo (file);
    if (! info)
        return importFailure ("Clip audio decoder could not open: " + filePath);

    // Reached only once the file has decoded, so a failed import leaves an earlier file under the
    // same id in place. The map and the memo are set together and then the revision moves on.
    clipFiles[clipId] = file;
    clipFileInfos[clipId] = *info;
    peakFiles.advanceRevision();

    return json::object ({ { "success", true },
                           { "id", clipId },
                           { "url", file.getFullPathName() },
                           { "durationSec", info->durationSec },
                           { "sampleRate", info->sampleRate },
                           { "channels", info->numChannels } });
}

juce::var RegionManager::getAllClipFiles()
{
    // Bringing the region texts up to date records the file of every audio region in the
    // clip-file map.
    listCache.ensureElements();

    juce::Array<juce::var> items;
    for (const auto& [clipId, file] : clipFiles)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("id", clipId);
        item->setProperty ("url", file.getFullPathName());

        auto memo = clipFileInfos.find (clipId);
        // recordClipFile changes a path without touching the memo, so a memo counts only while its
        // path is still the recorded one. If the new file cannot be read, the iterator is set to
        // the end so that the old file's facts are not reported for it; failures are not
        // remembered and the next call tries again.
        if (memo == clipFileInfos.end() || memo->second.file.getFullPathName() != file.getFullPathName())
        {
            if (auto info = readClipFileInfo (file))
                memo = clipFileInfos.insert_or_assign (clipId, *info).first;
            else
                memo = clipFileInfos.end();
        }

        if (memo != clipFileInfos.end())
        {
            item->setProperty ("durationSec", memo->second.durationSec);
            item->setProperty ("sampleRate", memo->second.sampleRate);
            item->setProperty ("channels", memo->second.numChannels);
        }

        items.add (juce::var (item));
    }

    return items;
}

bool RegionManager::isFilePlayedByAnyRegion (const juce::File& file) const
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return false;

    // Files are matched by path text, whatever clip id the region carries.
    for (auto* track : audioengine::getAudioTracks (*edit))
        for (auto* clip : track->getClips())
            if (auto* wave = dynamic_cast<audioengine::WaveAudioClip*> (clip))
                if (wave->getOriginalFile().getFullPathName() == file.getFullPathName())
                    return true;

    return false;
}

juce::var RegionManager::removeClipFiles (const juce::StringArray& clipIds)
{
    // Memos go even for files that stay in use; getAllClipFiles reads those facts again when it
    // needs them.
    for (const auto& clipId : clipIds)
        clipFileInfos.erase (clipId);

    for (const auto& clipId : clipIds)
    {
        if (auto entry = clipFiles.find (clipId); entry != clipFiles.end())
        {
            // A file still played keeps its peaks as well as its map entry, because this skips the
            // rest of the loop body.
            if (isFilePlayedByAnyRegion (entry->second))
                continue;

            clipFiles.erase (entry);
            peakFiles.advanceRevision();
        }

        // Also reached for an id that clipFiles does not know, so leftover peaks of such an id are
        // cleared too.
        if (const auto peaks = peakFiles.recordedFileFor (clipId); peaks != juce::File())
        {
            if (liesInPeaksCache (peaks))
                peaks.deleteFile();
            // The record goes even when the peaks file lies outside the cache and stays on disk.
            peakFiles.forget (clipId);
        }
    }

    return json::object ({ { "success", true }, { "removedCount", clipIds.size() } });
}

juce::File RegionManager::getClipFile (const juce::String& clipId) const
{
    if (auto entry = clipFiles.find (clipId); entry != clipFiles.end())
        return entry->second;
    return {};
}

void RegionManager::recordClipFile (const juce::String& clipId, const juce::File& file)
{
    // The memo is left as it is: getAllClipFiles notices a changed path by itself.
    clipFiles[clipId] = file;
    peakFiles.advanceRevision();
}

void RegionManager::prepareForEditReplacement()
{
    // All of these are keyed by ids or built from clips of the old Edit. Entries left behind could
    // be taken for clips of the next session that carry the same ids, and a leftover in
    // `processing` would make such a region look busy.
    listCache.reset();
    clipFiles.clear();
    clipFileInfos.clear();
    peakFiles.clear();
    processing.clear();
}
} // namespace quillmoor
