/*
 * Pins how a JSON object is kept as one text property of a tree and read back. Some tests write
 * through writeRealTimeProperties; another sets the raw text by hand, so that reading is tested
 * without the writer. The last one counts listener calls, which rests on juce::ValueTree reporting
 * a property only when its value differs.
 */
#include "foundation/Json.h"
#include "regions/RealTimeProperties.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
juce::var parsed (const char* text)
{
    return json::parse (text).value;
}

TEST (RealTimeProperties, ObjectIsStoredAsOneLineOfUnescapedJson)
{
    juce::ValueTree clip ("AUDIOCLIP");
    writeRealTimeProperties (clip, parsed (R"({"a": 1, "b": [1, 2], "n": "é"})"));

    EXPECT_EQ (clip[quillmoorRealTimeProperties].toString(), juce::String::fromUTF8 (R"({"a": 1, "b": [1, 2], "n": "é"})"));
    EXPECT_EQ (json::toString (readRealTimeProperties (clip), json::Layout::compact),
               juce::String::fromUTF8 (R"({"a":1,"b":[1,2],"n":"é"})"));
}

TEST (RealTimeProperties, EveryValueThatIsNotAnObjectRemovesTheProperty)
{
    for (const auto* text : { "null", "[1]", "\"text\"", "3" })
    {
        juce::ValueTree track ("TRACK");
        // The property is there beforehand, so its absence afterwards proves that the write
        // removed it.
        track.setProperty (quillmoorRealTimeProperties, "{\"a\": 1}", nullptr);
        writeRealTimeProperties (track, parsed (text));
        EXPECT_FALSE (track.hasProperty (quillmoorRealTimeProperties)) << text;
    }

    juce::ValueTree track ("TRACK");
    track.setProperty (quillmoorRealTimeProperties, "{\"a\": 1}", nullptr);
    writeRealTimeProperties (track, {});
    EXPECT_FALSE (track.hasProperty (quillmoorRealTimeProperties)) << "void";

    juce::ValueTree invalid;
    writeRealTimeProperties (invalid, parsed ("{}"));
    EXPECT_FALSE (invalid.isValid());
}

TEST (RealTimeProperties, OnlyAStoredObjectReadsBack)
{
    // A null pointer leaves the property unset, which is a different case from storing an empty
    // text.
    const struct
    {
        const char* stored;
        bool readsAsObject;
    } cases[] = {
        { nullptr, false }, { "", false }, { "not json", false }, { "[1, 2]", false },
        { "\"text\"", false }, { "{\"a\": 1,}", false }, { "{}", true }, { "{\"x\": {\"y\": 2}}", true },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree clip ("MIDICLIP");
        if (c.stored != nullptr)
            clip.setProperty (quillmoorRealTimeProperties, c.stored, nullptr);

        const auto value = readRealTimeProperties (clip);
        EXPECT_EQ (value.getDynamicObject() != nullptr, c.readsAsObject) << (c.stored ? c.stored : "(absent)");
        if (! c.readsAsObject)
        {
            // Text such as [1, 2] is valid JSON, yet it must come back as void and not as an
            // array, so callers need to test for one kind of failure only.
            EXPECT_TRUE (value.isVoid()) << (c.stored ? c.stored : "(absent)");
        }
    }
}

TEST (RealTimeProperties, RewritingTheSameObjectTellsNoListener)
{
    struct Counter : juce::ValueTree::Listener
    {
        int changes = 0;
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
    } counter;

    juce::ValueTree track ("TRACK");
    track.addListener (&counter);
    writeRealTimeProperties (track, parsed (R"({"gain": 0.5})"));
    // The same object gives the same text, so the tree sees an equal value and the count stays at
    // 1.
    writeRealTimeProperties (track, parsed (R"({"gain": 0.5})"));
    EXPECT_EQ (counter.changes, 1);

    writeRealTimeProperties (track, parsed (R"({"gain": 0.25})"));
    EXPECT_EQ (counter.changes, 2);
    track.removeListener (&counter);
}
} // namespace
} // namespace quillmoor
