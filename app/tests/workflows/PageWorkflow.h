#pragma once

// What the page workflow tests share: the program in the harness with a user's hands for
// its page (app/tests/support/Workflow.h), the session's lists read back from the native
// side as the undo tests compare them, renders compared sample for sample, and the edit
// keys pressed as a user presses them.
#include "app/tests/support/Workflow.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>

namespace quillmoor::testing
{
/** Every channel of a WAV file (none when it does not read as one). */
inline juce::AudioBuffer<float> readWavFile (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> buffer;
    if (reader != nullptr)
    {
        buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    return buffer;
}

/** Every list an undo must bring back, each as one text: tracks in their order, the rest
    by id, and the lanes of every track. */
struct SessionLists
{
    juce::String tracks, regions, sends, lanes, markers;

    bool operator== (const SessionLists& other) const
    {
        return tracks == other.tracks && regions == other.regions && sends == other.sends && lanes == other.lanes && markers == other.markers;
    }

    /** The first list that differs, with both texts, for a failure message. */
    juce::String differenceFrom (const SessionLists& other) const
    {
        for (const auto& [name, mine, theirs] : { std::tuple { "tracks", tracks, other.tracks }, std::tuple { "regions", regions, other.regions },
                                                  std::tuple { "sends", sends, other.sends }, std::tuple { "lanes", lanes, other.lanes },
                                                  std::tuple { "markers", markers, other.markers } })
            if (mine != theirs)
                return juce::String (name) + " differ:\n  " + mine + "\n  " + theirs;
        return {};
    }
};

/** A list as one text with its objects in id order. */
inline juce::String byId (const juce::var& list)
{
    std::map<juce::String, juce::String> sorted;
    for (int i = 0; i < list.size(); ++i)
        sorted[list[i]["id"].toString()] = compactText (list[i]);
    juce::StringArray texts;
    for (const auto& [id, text] : sorted)
        texts.add (text);
    return "[" + texts.joinIntoString (",") + "]";
}

inline SessionLists readLists (AppHarness& app)
{
    SessionLists lists;
    const auto tracks = app.callForValue ("tracks.getAll");
    lists.tracks = compactText (tracks);
    lists.regions = byId (app.callForValue ("regions.getAll"));
    lists.sends = byId (app.callForValue ("sends.getAll"));
    juce::StringArray lanes;
    for (int i = 0; i < tracks.size(); ++i)
        lanes.add (tracks[i]["id"].toString() + ":" + byId (app.callForValue ("automation.getLanes", json::object ({ { "trackId", tracks[i]["id"].toString() } }))));
    lists.lanes = lanes.joinIntoString (" ");
    lists.markers = byId (app.callForValue ("markers.getAll"));
    return lists;
}

/** Waits until the lists read `expected` (an undo or redo has settled); false when they
    never do, with the difference in `message`. */
inline bool listsSettleAs (Workflow& w, const SessionLists& expected, juce::String& message, int timeoutMs = 30000)
{
    SessionLists now;
    const bool settled = w.user.waitUntil ([&] { return (now = readLists (w.app)) == expected; }, timeoutMs);
    message = settled ? juce::String() : now.differenceFrom (expected);
    return settled;
}

/** Renders the first `seconds` of the Edit into `file`. */
inline bool renderInto (Workflow& w, const juce::File& file, double seconds)
{
    const auto error = w.app.renderEdit (file, seconds);
    EXPECT_TRUE (error.isEmpty()) << error;
    return error.isEmpty();
}

/** Two renders hold the same samples (the same float WAV bytes). */
inline bool sameSamples (const juce::File& a, const juce::File& b)
{
    return a.existsAsFile() && b.existsAsFile() && a.hasIdenticalContentTo (b);
}

/** Waits until the Edit menu offers `item` ("Undo “*", "Redo “*"), looking the way a user
    does: the menu opened and closed again. */
inline bool editMenuOffers (Workflow& w, const char* utf8Item, int timeoutMs = 30000)
{
    const auto item = juce::String::fromUTF8 (utf8Item);
    return w.user.waitUntil ([&]
    {
        if (! w.user.click ("menuitem", "Edit") || ! w.user.waitFor ("menuitem", "Split*", 3000))
            return false;
        const bool offered = w.user.exists ("menuitem", item) && w.user.attribute ("menuitem", item, "aria-disabled") != "true";
        w.user.key ("Escape", {}, "menuitem", "Split*");
        return offered;
    }, timeoutMs);
}

/** A shortcut as the keyboard sends it, to the page's focus. */
inline bool pressKeys (Workflow& w, const juce::String& key, bool shift = false)
{
    // Out of any field first: shortcuts never fire in one.
    w.app.evaluate ("document.activeElement && document.activeElement.blur && document.activeElement.blur(); true;");
    return w.user.key (key, json::object ({ { "ctrlKey", true }, { "shiftKey", shift } }));
}

/** Moves the playhead by typing a position ("5:1:0") into the transport's field and waits
    until the field shows it as `shown` ("5:1:000"). */
inline bool seekTo (Workflow& w, const juce::String& barsBeats, const juce::String& shown)
{
    const juce::String field = "Position in bars, beats and ticks";
    return w.user.click ("button", field) && w.user.waitFor ("textbox", field) && w.user.type ("textbox", field, barsBeats)
           && w.user.waitUntil ([&] { return w.user.text ("button", field) == shown; });
}

/** A mono track "Tone" (id 1) holding `file` from the session's start, made over the
    bridge; true once the page shows its region. */
inline bool addToneTrack (Workflow& w, const juce::File& file, double seconds)
{
    using json::object;
    for (const auto& [method, params] : { std::pair { "tracks.create", object ({ { "id", "1" }, { "type", "audio" }, { "name", "Tone" }, { "channelCount", 1 } }) },
                                          std::pair { "clips.import", object ({ { "filePath", file.getFullPathName() }, { "clipId", "clip-tone" } }) },
                                          std::pair { "regions.create", object ({ { "regionId", "r-tone" }, { "trackId", "1" }, { "clipId", "clip-tone" }, { "startTicks", 0 },
                                                                                  { "endTicks", seconds * 1920.0 }, { "clipDurationMillis", seconds * 1000.0 } }) } })
        if (w.app.callForValue (method, params).isVoid())
            return false;
    return w.regionsSettleAs ("Tone@0-" + juce::String (juce::roundToInt (seconds * 1000.0)));
}
/** The session every row starts from: Drums (44.1 kHz), Bass and Keys (48 kHz), all
    stereo; fades on Drums, Keys cut in two with a crossfade and panned to the centre, a Reverb bus fed by sends
    from Drums and Bass, a volume lane on Drums and two markers. Built over the bridge. */
inline bool buildFixture (Workflow& w)
{
    using json::object;
    const auto sox = [&w] (const char* name, int rate, double seconds, const char* tone)
    {
        const auto file = w.folder.getChildFile (name);
        const auto made = runToEnd ({ "sox", "-n", "-r", juce::String (rate), "-c", "2", "-b", "24", file.getFullPathName(), "synth",
                                      juce::String (seconds), "sine", tone, "vol", "0.3" });
        EXPECT_TRUE (made.succeeded()) << made.errors;
        return file;
    };
    const auto files = std::vector<std::tuple<const char*, juce::File, double>> {
        { "Drums", sox ("drums.wav", 44100, 4.0, "220"), 4.0 },
        { "Bass", sox ("bass.wav", 48000, 6.0, "110"), 6.0 },
        { "Keys", sox ("keys.wav", 48000, 4.0, "440"), 4.0 },
    };

    bool ok = true;
    const auto call = [&] (const juce::String& method, const juce::var& params)
    {
        const auto result = w.app.callForValue (method, params);
        const bool refused = result.isVoid() || result["error"].isObject() || (result.isString() && result.toString().startsWith ("error"));
        EXPECT_FALSE (refused) << method << " " << compactText (params) << " -> " << compactText (result);
        ok = ok && ! refused;
        return result;
    };

    int id = 1;
    for (const auto& [name, file, seconds] : files)
    {
        const auto trackId = juce::String (id++);
        call ("tracks.create", object ({ { "id", trackId }, { "type", "audio" }, { "name", name }, { "channelCount", 2 }, { "index", 99 } }));
        call ("clips.import", object ({ { "filePath", file.getFullPathName() }, { "clipId", "clip-" + juce::String (name).toLowerCase() } }));
        call ("regions.create", object ({ { "regionId", "r-" + juce::String (name).toLowerCase() }, { "trackId", trackId },
                                          { "clipId", "clip-" + juce::String (name).toLowerCase() }, { "startTicks", 0 },
                                          { "endTicks", seconds * 1920.0 }, { "clipDurationMillis", seconds * 1000.0 } }));
    }
    call ("regions.setFade", object ({ { "regionId", "r-drums" }, { "fadeInMs", 50 }, { "fadeOutMs", 300 } }));
    call ("regions.split", object ({ { "regionId", "r-keys" }, { "splitTicks", 3840 }, { "leftId", "r-keys" }, { "rightId", "r-keys-2" } }));
    call ("regions.setCrossfade", object ({ { "regionId", "r-keys-2" }, { "crossfadeMs", 200 } }));
    call ("buses.create", object ({ { "busId", "4" }, { "name", "Reverb" } }));
    call ("sends.create", object ({ { "sendId", "send-drums" }, { "sourceTrackId", "1" }, { "destinationTrackId", "4" }, { "levelDb", -6.0 } }));
    call ("sends.create", object ({ { "sendId", "send-bass" }, { "sourceTrackId", "2" }, { "destinationTrackId", "4" }, { "levelDb", -9.0 },
                                    { "slotIndex", 0 } }));
    const auto point = [] (double millis, double value) { return object ({ { "position", object ({ { "millis", millis } }) }, { "value", value } }); };
    call ("automation.setLane",
          object ({ { "lane", object ({ { "id", "lane-drums-volume" }, { "trackId", "1" }, { "bypassed", false }, { "visible", true },
                                         { "target", object ({ { "type", "TRACK" }, { "parameterId", "volume" }, { "valueKind", "continuous" },
                                                                { "minValue", -100 }, { "maxValue", 6 }, { "defaultValue", 0 } }) },
                                         { "points", juce::Array<juce::var> { point (0, 0), point (4000, -12) } } }) } }));
    // Keys sit in the centre, where the pan law is heard.
    for (const int channel : { 0, 1 })
        call ("tracks.setPan", object ({ { "trackId", "3" }, { "channelIndex", channel }, { "pan", 0.0 } }));
    call ("markers.add", object ({ { "markerId", "m-verse" }, { "name", "Verse" }, { "positionTicks", 0 } }));
    call ("markers.add", object ({ { "markerId", "m-chorus" }, { "name", "Chorus" }, { "positionTicks", 4 * 3840 } }));
    // The page shows what the native side now holds.
    return ok && w.regionsSettleAs ("Bass@0-6000 Drums@0-4000 Keys@0-2000 Keys@2000-4000");
}

/** The fixture with the mixer open, its Reverb strip shown. */
inline bool buildFixtureWithMixer (Workflow& w)
{
    return buildFixture (w) && w.menu ("View", "Mixer", "menuitemcheckbox") && w.user.waitFor ("listitem", "Reverb strip");
}

/** Selects a region with a click on its middle. */
inline bool clickRegion (Workflow& w, const juce::String& name)
{
    const auto box = w.regionBox (name);
    const Point centre { box.getCentreX(), box.getCentreY() };
    return w.user.drag ("application", "Timeline", centre, centre, 1)
           && w.user.waitUntil ([&] { return w.user.attribute ("option", name, "aria-selected") == "true"; });
}

/** Types into a field once it shows. */
inline bool typeInto (Workflow& w, const juce::String& role, const juce::String& name, const juce::String& text)
{
    return w.user.waitFor (role, name) && w.user.type (role, name, text);
}
} // namespace quillmoor::testing
