// The insert manager over a live Edit: the insert JSON, creation and its refusals, slots,
// placeholders, parameters, moves, transfers and deletes.
#include "inserts/tests/InsertTestSupport.h"

#include "inserts/UnavailableInsertPlugin.h"

#include <deque>

namespace quillmoor::insertstests
{
using InsertManagerTest = InsertFixture;

// Results are compared as compact JSON text, so key order and number formatting are pinned along
// with the values: the track id goes in as the text "1001" and comes back as a bare number.
TEST_F (InsertManagerTest, ABuiltInInsertReportsItselfKeyByKey)
{
    addTrack ("1001");
    // Slot -1 leaves the choice to the manager; on an empty track that gives slot 0.
    const auto created = create ("1001", "UTILITY", -1, "ins-1");
    EXPECT_EQ (compact (created),
               R"({"id":"ins-1","trackId":1001,"pluginType":"UTILITY","bypassed":false,"slotIndex":0,"isExternal":false,"pluginName":"Utility",)"
               R"("parameters":{"gain":0,"pan":0,"phaseInvertL":0,"phaseInvertR":0,"width":100,"mono":0},"supportsKeyInput":false})");

    // The test adds no track 999, yet the creation succeeds, so the id must resolve to an insert
    // host the Edit already has. Its insert counts in the full list too, which is why two are
    // expected below.
    create ("999", "UTILITY", -1, "ins-m");
    EXPECT_EQ (static_cast<int> (inserts->getInsertById ("ins-m")["trackId"]), 999);
    EXPECT_EQ (inserts->getAllInserts().size(), 2);
    // An unknown id answers a void value, and an empty id finds nothing instead of matching some
    // insert that has no id yet.
    EXPECT_TRUE (inserts->getInsertById ("nope").isVoid());
    EXPECT_EQ (inserts->findPluginById (""), nullptr);
}

// Creates every effect of a table and compares its reported parameters by position, so a
// reordered, added or missing parameter fails just as a changed default does.
TEST_F (InsertManagerTest, EachBuiltInEffectIsMadeWithItsParametersInOrderAtTheirDefaults)
{
    struct Case
    {
        const char* type;
        const char* name;
        bool keyed;
        std::vector<std::pair<const char*, double>> parameters;
    };
    // The expected EQ list is built in the order the effect reports it: the phase switch, then
    // each band's own block, then the extra settings of the two outer bands.
    std::vector<std::pair<const char*, double>> eq { { "phaseInvert", 0 } };
    const std::tuple<const char*, double, bool, bool, double> bands[] = { { "band0", 80, false, false, 0.707 }, { "band1", 200, true, true, 1 },
                                                                          { "band2", 500, true, false, 1 },   { "band3", 1000, true, false, 1 },
                                                                          { "band4", 3000, true, false, 1 },  { "band5", 8000, true, true, 1 },
                                                                          { "band6", 16000, false, false, 0.707 } };
    std::deque<std::string> eqIds; // the texts the table's ids point into (a deque never moves them)
    // The table keeps bare character pointers, so each joined text must outlive it. Short strings
    // usually hold their characters inside the string object itself, so a container that moved its
    // elements would leave earlier pointers dangling.
    const auto id = [&eqIds] (const char* band, const char* suffix) { return eqIds.emplace_back (std::string (band) + suffix).c_str(); };
    for (const auto& [band, hz, hasGain, hasType, q] : bands)
    {
        // Comparing doubles exactly works here because both sides come from the same literals. The
        // outer bands, 80 and 16000 Hz, start disabled; the five between start enabled.
        const bool pass = hz == 80 || hz == 16000;
        eq.push_back ({ id (band, "Enabled"), pass ? 0 : 1 });
        eq.push_back ({ id (band, "Freq"), hz });
        if (hasGain)
            eq.push_back ({ id (band, "Gain"), 0 });
        // Q stands between Gain and Type, so these pushes can't be regrouped without breaking the
        // comparison by position.
        eq.push_back ({ id (band, "Q"), q });
        if (hasType)
            eq.push_back ({ id (band, "Type"), 0 });
    }
    // Type for bands 0 and 6 is expected here, after all the band blocks, which is why the table
    // above marks those two as having no type.
    eq.insert (eq.end(), { { "band0Slope", 1 }, { "band6Slope", 1 }, { "band0Type", 0 }, { "band6Type", 0 }, { "band0NotchQ", 1 }, { "band6NotchQ", 1 } });
    // Guards the generated table itself: 1 phase switch, 3 + 5 + 4 + 4 + 4 + 5 + 3 = 28 band
    // entries and 6 trailing ones make 35.
    ASSERT_EQ (eq.size(), 35u);

    const std::vector<Case> cases {
        { "EQ", "EQ", false, eq },
        { "COMPRESSOR", "Compressor", true,
          { { "threshold", -24 }, { "ratio", 4 }, { "knee", 6 }, { "attack", 10 }, { "release", 100 }, { "makeupGain", 0 }, { "mix", 100 }, { "externalKey", 0 } } },
        { "LIMITER", "Limiter", false, { { "inputGain", 0 }, { "ceiling", -0.3 }, { "release", 50 } } },
        { "REVERB", "Reverb", false,
          { { "size", 50 }, { "decay", 2 }, { "damping", 50 }, { "predelay", 20 }, { "mix", 30 }, { "tailLowCut", 20 }, { "tailHighCut", 20000 } } },
        { "DELAY", "Delay", false,
          { { "tempoSync", 0 }, { "delayTimeLeft", 250 }, { "delayTimeRight", 375 }, { "noteValueLeft", 2 }, { "noteValueRight", 2 }, { "sync", 0 },
            { "feedback", 30 }, { "filterFreq", 8000 }, { "mix", 30 }, { "channelMode", 0 } } },
        { "GATE", "Noise Gate", true,
          { { "threshold", -40 }, { "range", -80 }, { "attack", 0.5 }, { "hold", 50 }, { "release", 100 }, { "externalKey", 0 } } },
        { "CHORUS", "Chorus", false, { { "rate", 1 }, { "depth", 40 }, { "delay", 20 }, { "voices", 1 }, { "spread", 100 }, { "mix", 50 } } },
        { "PHASER", "Phaser", false,
          { { "mode", 0 }, { "rate", 0.5 }, { "depth", 50 }, { "sensitivity", 50 }, { "centerFreq", 1000 }, { "stages", 2 }, { "feedback", 30 }, { "mix", 50 } } },
        { "FLANGER", "Flanger", false, { { "rate", 0.5 }, { "depth", 50 }, { "delay", 5 }, { "feedback", 50 }, { "mix", 50 } } },
        { "VIBRATO", "Vibrato", false, { { "rate", 5 }, { "depth", 30 }, { "waveform", 0 }, { "mix", 100 } } },
        { "OVERDRIVE", "Overdrive", false, { { "drive", 50 }, { "tone", 5000 }, { "character", 1 }, { "output", 0 }, { "mix", 100 } } },
        { "BITCRUSHER", "Bitcrusher", false, { { "bitDepth", 8 }, { "sampleRateReduction", 1 }, { "mix", 100 } } },
        { "TAPE_SATURATION", "Tape Saturation", false, { { "drive", 30 }, { "character", 1 }, { "warmth", 50 }, { "output", 0 }, { "mix", 100 } } },
        { "AUTO_FILTER", "Auto Filter", false,
          { { "frequency", 1000 }, { "resonance", 5 }, { "filterType", 0 }, { "lfoRate", 1 }, { "lfoDepth", 50 }, { "lfoWaveform", 0 }, { "mix", 100 }, { "tempoSync", 0 }, { "noteValue", 2 } } },
        { "TREMOLO", "Tremolo", false,
          { { "rate", 4 }, { "depth", 50 }, { "waveform", 0 }, { "stereoPhase", 0 }, { "tempoSync", 0 }, { "noteValue", 2 } } },
        { "AUTO_PAN", "Auto Pan", false, { { "rate", 2 }, { "depth", 50 }, { "waveform", 0 }, { "phase", 180 }, { "tempoSync", 0 }, { "noteValue", 2 } } },
        { "DE_ESSER", "De-Esser", true,
          { { "frequency", 6000 }, { "range", 2000 }, { "threshold", -20 }, { "reduction", 6 }, { "mode", 0 }, { "listen", 0 }, { "externalKey", 0 } } },
        { "STEREO_IMAGER", "Stereo Imager", false, { { "width", 100 }, { "midGain", 0 }, { "sideGain", 0 }, { "balance", 0 } } },
        { "STEREO_SPREADER", "Stereo Spreader", false, { { "spread", 50 }, { "delay", 15 }, { "freqSpread", 0 }, { "mix", 100 } } },
        { "EXPANDER", "Expander", true,
          { { "threshold", -40 }, { "ratio", 2 }, { "attack", 5 }, { "release", 100 }, { "range", -40 }, { "mix", 100 }, { "externalKey", 0 } } },
        { "GUITAR_AMP", "Guitar Amp", false,
          { { "ampModel", 1 }, { "inputGain", 0 }, { "gain", 50 }, { "bass", 50 }, { "mid", 50 }, { "treble", 50 }, { "presence", 50 }, { "master", 50 },
            { "mix", 100 }, { "cabType", 2 }, { "gateEnabled", 1 }, { "gateThreshold", -50 } } },
        { "BASS_AMP", "Bass Amp", false,
          { { "ampModel", 1 }, { "gain", 40 }, { "bass", 50 }, { "mid", 50 }, { "treble", 50 }, { "master", 50 }, { "mix", 100 }, { "cabType", 1 },
            { "inputGain", 0 }, { "presence", 50 }, { "gateEnabled", 1 }, { "gateThreshold", -50 } } },
    };

    // A track holds at most 20 inserts: the amps go on a second one.
    addTrack ("1001");
    addTrack ("1002");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        // The suffix picks out the guitar and bass amps; the other 20 effects fill track 1001
        // exactly. A further effect without that suffix would be refused there, so it needs
        // another track.
        const auto created = create (juce::String (c.type).endsWith ("_AMP") ? "1002" : "1001", c.type);
        ASSERT_FALSE (created.hasProperty ("error")) << compact (created);
        EXPECT_EQ (created["pluginName"].toString(), c.name);
        EXPECT_EQ (static_cast<bool> (created["supportsKeyInput"]), c.keyed);

        const auto& properties = created["parameters"].getDynamicObject()->getProperties();
        // The sizes must match before the loop starts, because it indexes the expected list with
        // positions taken from the reported one.
        ASSERT_EQ (properties.size(), static_cast<int> (c.parameters.size()));
        for (int i = 0; i < properties.size(); ++i)
        {
            EXPECT_EQ (properties.getName (i).toString(), c.parameters[static_cast<size_t> (i)].first);
            // The tolerance leaves room for a value that has been held as a float: 0.707 then
            // differs by less than 1e-7, far below 1e-6.
            EXPECT_NEAR (static_cast<double> (properties.getValueAt (i)), c.parameters[static_cast<size_t> (i)].second, 1e-6);
        }
    }
}

// Covers the repair of inserts that lack an id or share a slot, and that it happens as a side
// effect of looking one up and of listing them.
TEST_F (InsertManagerTest, InsertsWithoutIdOrWithClashingSlotsAreGivenThem)
{
    auto& track = addTrack ("1001");
    create ("1001", "UTILITY", 2, "a");
    create ("1001", "UTILITY", 2, "b");

    // An insert the engine made, as an older session leaves it: no id, no slot.
    auto plain = engine->getEdit()->getPluginCache().createNewPlugin ("UTILITY", {});
    // Going straight to the track's plug-in list passes by the manager, so nothing assigns an id
    // or slot. Index 0 puts this insert in front of the other two.
    track.pluginList.insertPlugin (plain, 0, nullptr);
    const auto itemId = plain->itemID.toString();

    EXPECT_EQ (inserts->findPluginById (itemId), plain.get()) << "found by its engine item id";
    // The lookup above also writes the id it matched into the plug-in's state, so this check
    // depends on running after it.
    EXPECT_EQ (plain->state["qmAppInsertId"].toString(), itemId);

    // Called for its effect on the slots; the returned list isn't needed. In list order, the plain
    // insert has no slot and takes 0, "b" keeps 2, and "a" finds 2 taken and gets 1, the lowest
    // still free.
    inserts->getAllInserts();
    // "b" asked for the taken slot 2 and was placed before "a"; the first in list order keeps it.
    EXPECT_EQ (slotsOf ("1001"), itemId + ":0 b:2 a:1") << "the first keeps its slot, the others take the lowest free";
}

// The expected slots follow from one forward pass: an insert keeps its stored slot if no earlier
// one holds it, otherwise it takes the lowest slot not yet used. Later claims aren't reserved, so
// in "- - 0" the first insert takes 0, the second 1, and the third, whose 0 is now gone, gets 2.
TEST_F (InsertManagerTest, TheListGivesEveryInsertADistinctSlotInChainOrder)
{
    // Slots as an older session or another program may have left them ("-": none), in
    // chain order, and the slots the list then holds.
    const struct
    {
        const char* stored;
        // Stored slots above 19, such as 63 or 70, survive when they are distinct: the 0 to 19
        // range that creation enforces isn't applied to what a session already holds.
        const char* listed;
    } cases[] = {
        { "0 1 5", "0 1 5" },
        { "5 5 5", "5 0 1" },
        { "- - 0", "0 1 2" },
        { "2 - 2", "2 0 1" },
        { "63 64 63 64", "63 64 0 1" },
        { "70 70 -", "70 0 1" },
    };

    int trackNumber = 2000;
    for (const auto& c : cases)
    {
        // The increment comes first, so the tracks are 2001, 2002 and so on. Each case needs its
        // own track because earlier ones stay in the Edit.
        const auto trackId = juce::String (++trackNumber);
        auto& track = addTrack (trackId);
        const auto stored = juce::StringArray::fromTokens (c.stored, " ", {});
        // Runs backwards because each plug-in is inserted at the front: for "0 1 5" the 5 goes in
        // first and ends up last, leaving the chain in the written order.
        for (int i = stored.size(); --i >= 0;)
        {
            auto plugin = engine->getEdit()->getPluginCache().createNewPlugin ("UTILITY", {});
            // A dash leaves the property absent, which is a different case from a stored 0.
            if (stored[i] != "-")
                plugin->state.setProperty ("qmSlotIndex", stored[i].getIntValue(), nullptr);
            track.pluginList.insertPlugin (plugin, 0, nullptr);
        }

        inserts->getAllInserts();
        juce::StringArray listed;
        // The track's list can hold plug-ins that aren't inserts, so they are filtered out before
        // slots are read.
        for (auto* plugin : track.pluginList)
            if (InsertHost::isInsertPlugin (*plugin))
                listed.add (juce::String (InsertHost::slotOf (*plugin)));
        EXPECT_EQ (listed.joinIntoString (" "), c.listed) << c.stored;
    }
}

TEST_F (InsertManagerTest, CreationPicksTheSlotOrSaysWhyNot)
{
    addTrack ("1001", "Audio 1");
    addTrack ("1002");
    // Leaves slots 2 to 4 empty, so the automatic choice below has a gap it could wrongly fall
    // into.
    for (const auto& [slot, id] : std::vector<std::pair<int, juce::String>> { { 0, "a" }, { 1, "b" }, { 5, "c" } })
        create ("1001", "UTILITY", slot, id);

    EXPECT_EQ (static_cast<int> (create ("1001", "UTILITY", -1, "d")["slotIndex"]), 6) << "after the highest, not into the gap";
    create ("1002", "UTILITY", 19, "top");
    EXPECT_EQ (static_cast<int> (create ("1002", "UTILITY", -1, "low")["slotIndex"]), 0) << "slot 19 taken: the lowest free";

    // A refused creation carries its reason in the returned value; a successful one would give an
    // empty text here.
    const auto errorOf = [this] (const juce::String& track, const juce::String& type, int slot, const juce::String& id)
    { return create (track, type, slot, id)["creationError"].toString(); };

    struct Case
    {
        juce::String track, type;
        int slot;
        juce::String id, error;
    };

    // The rows also pin which check answers first: a type that can't be a plug-in is reported even
    // when the track doesn't exist. A duplicate id has two messages, depending on whether it is on
    // the same track or elsewhere. None of these refusals adds an insert, which the count below
    // relies on.
    const Case cases[] = {
        { "1001", "UTILITY", 20, "x", "Insert slot must be between 0 and 19." },
        { "1001", "qmUnavailableInsert", 0, "x", "\"qmUnavailableInsert\" is not a plug-in." },
        { "4242", "qmUnavailableInsert", 0, "x", "\"qmUnavailableInsert\" is not a plug-in." }, // before the track
        { "1001", "NOPE", 0, "x", "\"NOPE\" isn't installed, or wasn't found by the last plug-in scan." },
        { "4242", "UTILITY", 0, "x", "Quillmoor couldn't find the track to add this insert to (track 4242)." },
        { "1001", "UTILITY", 0, "a", "An insert with this ID already exists on the track." },
        { "1002", "UTILITY", 0, "a", "An insert with this ID already exists in the session." },
    };

    for (const auto& c : cases)
        EXPECT_EQ (errorOf (c.track, c.type, c.slot, c.id), c.error) << c.type << " on " << c.track;

    // Track 1001 already holds a, b, c and d, so 16 more make 20. They take slots 7 to 19 first,
    // then the gap 2, 3 and 4.
    for (int i = 0; i < 16; ++i)
        create ("1001", "UTILITY");
    // The slot is in range and the id is new, so the number of inserts is what refuses this one.
    // The message uses the name given to the track at the start.
    EXPECT_EQ (errorOf ("1001", "UTILITY", 3, "y"), "Track 'Audio 1' already has the maximum of 20 inserts.");
}

// Passing the saved insert along with the request turns a failed creation into a placeholder;
// without it, an uninstalled type is refused with an error, as the creation test shows.
TEST_F (InsertManagerTest, ASavedInsertThatCannotBeMadeKeepsItsSlotAsAPlaceholder)
{
    addTrack ("1001");
    const auto saved = json::parse (R"({"pluginType": "VST3-Alpha Comp-1a2b", "isExternal": true, "pluginName": "Alpha Comp",
                                       "pluginPath": "/nowhere/Alpha.vst3", "parameters": {"0": 0.5}, "automationEnabledParams": ["0"]})").value;
    const auto placeholder = create ("1001", "VST3-Alpha Comp-1a2b", 3, "ph", saved);
    // The saved name, path, parameter values and automation list come back unchanged, so saving
    // the session again doesn't lose them. The id and slot come from the request.
    EXPECT_EQ (compact (placeholder),
               R"({"id":"ph","trackId":1001,"pluginType":"VST3-Alpha Comp-1a2b","bypassed":false,"slotIndex":3,"isExternal":true,)"
               R"("pluginName":"Alpha Comp","pluginPath":"/nowhere/Alpha.vst3","parameters":{"0":0.5},"automationEnabledParams":["0"],)"
               R"("unavailable":{"reason":"not_installed"}})");

    // A placeholder answers with an error object the caller can show, unlike the void value given
    // for an unknown insert or a reserved parameter id.
    EXPECT_EQ (compact (inserts->setInsertParameter ("ph", "0", 1.0)),
               R"({"error":{"code":"VALIDATION","message":"Alpha Comp is not available, so its parameters cannot be changed."}})");
    EXPECT_TRUE (static_cast<bool> (inserts->setInsertBypass ("ph", true)["bypassed"])) << "a placeholder can be bypassed";

    // A built-in this version does not know, saved as such.
    const auto unknown = create ("1001", "FOO_EFFECT", -1, "foo", json::parse (R"({"pluginType": "FOO_EFFECT", "isExternal": false})").value);
    // The reason depends on the kind of insert: this one is saved as not external, so it is
    // unsupported here, where the external one above was not installed.
    EXPECT_EQ (unknown["unavailable"]["reason"].toString(), "unsupported_by_this_version");
    EXPECT_EQ (unknown["pluginType"].toString(), "FOO_EFFECT");
    EXPECT_FALSE (unknown["unavailable"].hasProperty ("detail"));
}

TEST_F (InsertManagerTest, ParameterValuesAreClampedAndUnknownIdsKeptOnlyWhereTheyAreSafe)
{
    addTrack ("1001");
    create ("1001", "UTILITY", 0, "u");
    // Sets the value and reads it back from the insert's returned description, so each check sees
    // what was stored, not what was sent.
    const auto monoAfter = [this] (const juce::var& value) { return static_cast<double> (inserts->setInsertParameter ("u", "mono", value)["parameters"]["mono"]); };
    EXPECT_EQ (monoAfter (5), 1.0);
    EXPECT_EQ (monoAfter (-3), 0.0);
    EXPECT_EQ (monoAfter (true), 1.0);
    // -6.3 is 0.2 away from -6.5 and 0.3 away from -6.0, so with half steps it lands on -6.5.
    EXPECT_EQ (static_cast<double> (inserts->setInsertParameter ("u", "gain", -6.3)["parameters"]["gain"]), -6.5) << "snapped to its steps";

    // An id the effect doesn't define is still stored and reported, even with a text value.
    EXPECT_EQ (inserts->setInsertParameter ("u", "look", "dark")["parameters"]["look"].toString(), "dark");

    // A ValueTree variable refers to shared data, so without a deep copy the comparison below
    // would check the state against itself and pass whatever had changed.
    const auto before = inserts->findPluginById ("u")->state.createCopy();
    // These names already serve the plug-in's own state, such as its type and its insert id.
    // Storing a parameter under one of them would overwrite that state, so the call must answer
    // void and leave the tree untouched.
    for (const auto* id : { "type", "id", "enabled", "qmAppInsertId", "sidechainSourceID", "" })
    {
        EXPECT_TRUE (inserts->setInsertParameter ("u", id, 1).isVoid()) << id;
        EXPECT_TRUE (inserts->findPluginById ("u")->state.isEquivalentTo (before)) << id;
    }
    EXPECT_TRUE (inserts->setInsertParameter ("nobody", "gain", 1).isVoid());
    EXPECT_TRUE (inserts->getStateBook()->isChanged ("nobody")) << "the id is marked before the lookup";

    const auto listAfter = [this] (const juce::var& ids) { return inserts->setAutomationEnabledParams ("u", ids)["automationEnabledParams"]; };
    // Blanks and repeats are dropped and the first appearance sets the order. "mix" stays although
    // this effect has no such parameter, so the list isn't checked against the effect.
    EXPECT_EQ (compact (listAfter (juce::Array<juce::var> { "gain", "", "gain", "mix" })), R"(["gain","mix"])");
    // The state holds the list as JSON text in a single property, with a space after the comma,
    // unlike the compact form used for the other comparisons.
    EXPECT_EQ (inserts->findPluginById ("u")->state["qmAutomationEnabledParams"].toString(), R"(["gain", "mix"])");
    // An empty array is a value of its own and is reported as one; null removes the list from the
    // report altogether.
    EXPECT_EQ (compact (listAfter (juce::Array<juce::var>())), "[]");
    EXPECT_TRUE (listAfter (juce::var()).isVoid()) << "null clears it";
}

TEST_F (InsertManagerTest, MovesRenumberTheSlotsBetweenAndReorderTheChain)
{
    addTrack ("1001");
    for (const auto& [slot, id] : std::vector<std::pair<int, juce::String>> { { 0, "A" }, { 1, "B" }, { 2, "C" }, { 5, "D" } })
        create ("1001", "UTILITY", slot, id);

    juce::String error;
    // A goes from 0 to 2, so B and C, which lie between, each drop by one. D at 5 is outside that
    // span and keeps its slot, gap included.
    inserts->moveInsert ("A", 2, error);
    EXPECT_EQ (slotsOf ("1001"), "B:0 C:1 A:2 D:5");
    // Moving down shifts the other way: D takes 1, C goes from 1 to 2 and A from 2 to 3, while B
    // at 0 is untouched. The texts follow chain order, so they check the plug-ins' positions as
    // well as their slots.
    inserts->moveInsert ("D", 1, error);
    EXPECT_EQ (slotsOf ("1001"), "B:0 D:1 C:2 A:3");
    EXPECT_TRUE (error.isEmpty());

    EXPECT_EQ (static_cast<int> (inserts->moveInsert ("C", 2, error)["slotIndex"]), 2) << "its own slot: nothing changes";
    for (const int slot : { 20, -1 })
    {
        EXPECT_TRUE (inserts->moveInsert ("C", slot, error).isVoid());
        EXPECT_EQ (error, "Insert slot must be between 0 and 19.");
    }
    // The refused moves must leave both order and slots as they were.
    EXPECT_EQ (slotsOf ("1001"), "B:0 D:1 C:2 A:3");
}

TEST_F (InsertManagerTest, ATransferKeepsTheInsertOrLeavesItWhereItWas)
{
    addTrack ("1001");
    auto& full = addTrack ("1002");
    addTrack ("1003");
    create ("1001", "UTILITY", 0, "u");
    // A gain other than the default 0 shows that the insert's settings travel with it, which a
    // freshly made replacement would not.
    inserts->setInsertParameter ("u", "gain", -6);

    juce::String error;
    const auto moved = inserts->transferInsert ("u", "1003", 3, error);
    EXPECT_EQ (moved["id"].toString(), "u");
    EXPECT_EQ (static_cast<int> (moved["trackId"]), 1003);
    EXPECT_EQ (static_cast<int> (moved["slotIndex"]), 3);
    EXPECT_EQ (static_cast<double> (moved["parameters"]["gain"]), -6.0);
    // The source must be left empty, so that the id never stands on two tracks at once.
    EXPECT_EQ (slotsOf ("1001"), "");

    // The engine's limit of plug-ins on a track, reached with sends and meters.
    while (full.pluginList.canInsertPlugin())
        full.pluginList.insertPlugin (engine->getEdit()->getPluginCache().createNewPlugin ("level", {}), -1, nullptr);

    // The track exists and the slot is valid, and the filler plug-ins aren't counted as this
    // program's inserts, so the refusal comes from the engine's own limit. The insert must still
    // be on its old track in its old slot.
    EXPECT_TRUE (inserts->transferInsert ("u", "1002", 0, error).isVoid());
    EXPECT_EQ (error, "The insert could not be moved to that track; it stays where it was.");
    EXPECT_EQ (slotsOf ("1003"), "u:3");

    // Cleared so that the next message can only come from the next call.
    error.clear();
    EXPECT_TRUE (inserts->transferInsert ("u", "1003", 25, error).isVoid());
    EXPECT_EQ (error, "Insert slot must be between 0 and 19.");
    EXPECT_TRUE (inserts->transferInsert ("u", "4242", 0, error).isVoid());
}

TEST_F (InsertManagerTest, DeletingAnInsertDropsItsLanesAndNoOthers)
{
    addTrack ("1001");
    create ("1001", "UTILITY", 0, "a");
    create ("1001", "UTILITY", 1, "b");

    // Builds a one-point gain lane; the target's insert id is what ties it to an insert, and so
    // what deletion has to match.
    const auto lane = [] (const juce::String& id, const juce::String& insertId)
    {
        return json::parse ("{\"id\": \"" + id + "\", \"trackId\": \"1001\", \"points\": [{\"position\": {\"millis\": 0}, \"value\": -12}],"
                            " \"target\": {\"type\": \"INSERT\", \"insertId\": \"" + insertId + "\", \"parameterId\": \"gain\"}}").value;
    };
    engine->setAutomationLane (lane ("lane-a", "a"));
    engine->setAutomationLane (lane ("lane-b", "b"));
    // Proves the lane was really stored, since otherwise the empty list expected after the delete
    // would mean nothing.
    ASSERT_EQ (engine->automationLanesOfInsert ("a").size(), 1);

    EXPECT_TRUE (inserts->deleteInsert ("a"));
    EXPECT_TRUE (engine->automationLanesOfInsert ("a").isEmpty());
    EXPECT_EQ (engine->automationLanesOfInsert ("b").size(), 1);
    // The insert is already gone, so a second delete answers false.
    EXPECT_FALSE (inserts->deleteInsert ("a"));
    // Deleting doesn't close the gap: "b" stays in slot 1 though slot 0 is now free.
    EXPECT_EQ (slotsOf ("1001"), "b:1");
}
} // namespace quillmoor::insertstests
