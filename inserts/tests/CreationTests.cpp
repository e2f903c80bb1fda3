// What the insert creation of the page shares with every creation: the registry of queued
// creations, the bounding of a failure's event, and the copies an external creation tries.
#include "inserts/ExternalCopyAttempts.h"
#include "inserts/InsertCreation.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
juce::String repeated (char c, int n)
{
    return juce::String::repeatedString (juce::String::charToString (c), n);
}

// Builds the event of a failed creation with each size set apart, so a test can push one limit at
// a time: the length of the message, the number of attempts and the length of each attempt.
juce::var failure (int messageLength, int attempts, int attemptLength)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < attempts; ++i)
        list.add (repeated ('a', attemptLength));

    return json::object ({ { "insertId", "ins-1" }, { "status", "failed" }, { "pluginType", "VST3-x" }, { "message", repeated ('m', messageLength) },
                           { "failureKind", "plugin" }, { "pluginName", "X" }, { "requestedPluginId", "VST3-x" }, { "attempts", list } });
}

// One character of three UTF-8 bytes. A cut text is its limit plus this character, so a message
// cut at 2000 is 2001 characters long.
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

// Copies share the maker and, unless a name is given, the product name, so they count as one
// product across formats. The unique id comes from the file's hash, so the same file gets the same
// id each time.
juce::PluginDescription copyOf (const juce::String& format, const juce::String& file, const juce::String& name = "Comp")
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.name = name;
    d.manufacturerName = "Acme";
    d.fileOrIdentifier = file;
    d.uniqueId = file.hashCode();
    return d;
}

juce::StringArray attemptFiles (const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray files;
    for (const auto& d : list)
        files.add (d.fileOrIdentifier);
    return files;
}
} // namespace

TEST (InsertCreation, TheRegistryKnowsOnlyCreationsUnderWay)
{
    InsertCreateRegistry registry;
    EXPECT_EQ (registry.status ("ins-1"), "none");
    // An empty id must leave no entry behind; the last check of this test asks for it.
    registry.queued ("");
    registry.queued ("ins-1");
    EXPECT_EQ (registry.status ("ins-1"), "queued");
    registry.creating ("ins-1");
    EXPECT_EQ (registry.status ("ins-1"), "creating");
    registry.finished ("ins-1");
    // Marking a creation as under way only moves on an entry that is still there. If it made one,
    // the finished id would stay in the registry as "creating".
    registry.creating ("ins-1");
    EXPECT_EQ (registry.status ("ins-1"), "none") << "a second creation of the same id finds no entry";
    EXPECT_EQ (registry.status (""), "none");
}

TEST (InsertCreation, AFailureTooLargeForOnePushIsCutDownPassByPass)
{
    // Fits: unchanged, nulls included.
    auto small = failure (10, 2, 10);
    // A null name shows whether an event that fits is really left alone: cutting it for display
    // would turn the null into an empty text, and the compact JSON below would differ.
    small.getDynamicObject()->setProperty ("pluginName", juce::var());
    const auto before = json::toString (small, json::Layout::compact);
    boundInsertCreationFailure (small);
    EXPECT_EQ (json::toString (small, json::Layout::compact), before);

    // One pass does it: a message of 2000 characters, eight attempts of 500, the count.
    auto large = failure (3000, 20, 1000);
    boundInsertCreationFailure (large);
    EXPECT_EQ (large["message"].toString(), repeated ('m', 2000) + ellipsis);
    // Twenty attempts become nine entries: the first eight, each cut, and one line that counts the
    // other twelve.
    ASSERT_EQ (large["attempts"].size(), 9);
    EXPECT_EQ (large["attempts"][0].toString(), repeated ('a', 500) + ellipsis);
    EXPECT_EQ (large["attempts"][8].toString(), ellipsis + " and 12 more");
    EXPECT_LE (json::write (large, json::Layout::singleLine).size(), maxCreationFailureBytes);

    // Names of many characters that no pass cuts: the last resort keeps the count out.
    auto huge = failure (3000, 20, 1000);
    huge.getDynamicObject()->setProperty ("pluginName", repeated ('n', 20000));
    boundInsertCreationFailure (huge);
    // The 20000 characters of the name keep the event too large however short the message and
    // attempts get. So the last resort drops the whole list and cuts the message at 120 and the
    // name at 200.
    EXPECT_FALSE (huge.hasProperty ("attempts"));
    EXPECT_EQ (huge["message"].toString(), repeated ('m', 120) + ellipsis);
    EXPECT_EQ (huge["pluginName"].toString(), repeated ('n', 200) + ellipsis);

    // Characters, not bytes, are counted.
    EXPECT_EQ (cutForDisplay (juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9\xc3\xa9"), 2), juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9") + ellipsis);
    // A null value gives an empty text, with no ellipsis, since nothing was cut.
    EXPECT_EQ (cutForDisplay (juce::var(), 5), "");
}

TEST (InsertCreation, CopiesAreTriedInFormatOrderWithTheNamedCopyFirst)
{
    // The cases below pick their copy by its index here, so a new entry belongs at the end: 0 and
    // 1 are VST3, 2 is LV2, 3 is VST and 4 is another product.
    const juce::Array<juce::PluginDescription> ordered {
        copyOf ("VST3", "/v/a/Comp.vst3"), copyOf ("VST3", "/v/b/Comp.vst3"), copyOf ("LV2", "urn:comp"),
        copyOf ("VST", "/vst/Comp.so"), copyOf ("VST3", "/v/Other.vst3", "Other"),
    };

    struct Case
    {
        int found;
        // True when the request itself named the copy found, as a saved session does. Only then
        // does a VST3 or LV2 copy move ahead of the format order.
        bool requestNamesFound;
        juce::StringArray attempts;
        const char* why;
    };

    // In the second case index 2 moves "urn:comp" to the front and the other three keep their
    // order. The third finds the same copy without its being named, so nothing moves. The fourth
    // puts the VST copy first although it was not named either.
    const Case cases[] = {
        { 0, false, { "/v/a/Comp.vst3", "/v/b/Comp.vst3", "urn:comp", "/vst/Comp.so" }, "VST3, then LV2, then VST" },
        { 2, true, { "urn:comp", "/v/a/Comp.vst3", "/v/b/Comp.vst3", "/vst/Comp.so" }, "the copy a session was saved with first" },
        { 2, false, { "/v/a/Comp.vst3", "/v/b/Comp.vst3", "urn:comp", "/vst/Comp.so" }, "a copy found by other means keeps the order" },
        { 3, false, { "/vst/Comp.so", "/v/a/Comp.vst3", "/v/b/Comp.vst3", "urn:comp" }, "a VST 2 request first" },
        { 4, false, { "/v/Other.vst3" }, "only its own product" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (attemptFiles (hydration::copyAttemptList (ordered[c.found], c.requestNamesFound, ordered)), c.attempts) << c.why;
}

TEST (InsertCreation, ASavedStateIsUsedOnlyForTheFolderItWasReadFor)
{
    const auto projectFile = juce::File ("/sessions/s1/s1.qms");
    const auto reference = json::object ({ { "version", 1 } });
    int loads = 0;
    // The loader's tree is a "PLUGIN" and the prepared ones are "PREPARED", so the type of the
    // answer tells which source it came from, and the count tells whether the loader ran at all.
    const auto loader = [&loads]
    {
        ++loads;
        return std::optional<juce::ValueTree> (juce::ValueTree ("PLUGIN"));
    };

    hydration::PreparedExternalPluginState here { juce::File ("/sessions/s1"), juce::ValueTree ("PREPARED") };
    EXPECT_EQ (hydration::savedStateForAttempt (&here, reference, projectFile, loader)->getType().toString(), "PREPARED");

    // A prepared entry without a state is an answer too: the folder was read and gave nothing. The
    // loader must not run again for it, so the count stays 0.
    hydration::PreparedExternalPluginState withoutState { juce::File ("/sessions/s1"), std::nullopt };
    EXPECT_FALSE (hydration::savedStateForAttempt (&withoutState, reference, projectFile, loader).has_value()) << "no reading again";
    EXPECT_EQ (loads, 0);

    // This folder differs from the project's only in the case of one letter. That is enough to
    // pass over the prepared state and call the loader.
    hydration::PreparedExternalPluginState elsewhere { juce::File ("/sessions/S1"), juce::ValueTree ("PREPARED") };
    EXPECT_EQ (hydration::savedStateForAttempt (&elsewhere, reference, projectFile, loader)->getType().toString(), "PLUGIN")
        << "folders compare exactly";
    EXPECT_EQ (loads, 1);

    // Re-targeted to the copy tried: its own file and ids, no item id.
    juce::ValueTree saved ("PLUGIN");
    saved.setProperty ("type", "vst", nullptr).setProperty ("id", 42, nullptr).setProperty ("filename", "/old.vst3", nullptr);
    // A property that does not name the copy must come through the re-targeting unchanged.
    saved.setProperty ("gain", 0.5, nullptr);
    auto copy = copyOf ("LV2", "urn:comp");
    // The ids are written as 32-bit hexadecimal without a sign, so -1 becomes "ffffffff" and 0
    // becomes "0".
    copy.uniqueId = -1;
    copy.deprecatedUid = 0;
    const auto retargeted = hydration::retargetedState (saved, copy);
    ASSERT_TRUE (retargeted.has_value());
    EXPECT_FALSE (retargeted->hasProperty ("id"));
    EXPECT_EQ ((*retargeted)["filename"].toString(), "urn:comp");
    EXPECT_EQ ((*retargeted)["uniqueId"].toString(), "ffffffff");
    EXPECT_EQ ((*retargeted)["uid"].toString(), "0");
    EXPECT_EQ (static_cast<double> ((*retargeted)["gain"]), 0.5);
    // A state whose type is a built-in's cannot be re-targeted to an external copy, so the answer
    // is empty.
    EXPECT_FALSE (hydration::retargetedState (juce::ValueTree ("PLUGIN").setProperty ("type", "UTILITY", nullptr), copy).has_value());
}
} // namespace quillmoor
