#include "foundation/UntrustedValueTree.h"

#include <gtest/gtest.h>

namespace quillmoor::untrusted
{
namespace
{
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** A tree of every kind of value the framework writes. */
juce::ValueTree everyKind()
{
    juce::ValueTree tree ("PLUGIN");
    tree.setProperty ("int", 42, nullptr);
    tree.setProperty ("negative", -7, nullptr);
    tree.setProperty ("large", juce::int64 (1) << 40, nullptr);
    tree.setProperty ("double", 0.125, nullptr);
    tree.setProperty ("yes", true, nullptr);
    tree.setProperty ("no", false, nullptr);
    tree.setProperty ("text", juce::String::fromUTF8 ("Caf\xc3\xa9 \xe6\x9d\xb1"), nullptr);
    tree.setProperty ("empty", juce::String(), nullptr);
    tree.setProperty ("blob", juce::MemoryBlock ("\0\1\2", 3), nullptr);
    tree.setProperty ("list", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    tree.appendChild (juce::ValueTree ("CHILD").setProperty ("x", 1, nullptr), nullptr);
    tree.appendChild (juce::ValueTree ("EMPTY"), nullptr);
    return tree;
}
} // namespace

TEST (UntrustedValueTree, ReadsWhatTheFrameworkWrites)
{
    const auto tree = everyKind();
    const auto bytes = bytesOf (tree);
    const auto read = parseValueTree (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->isEquivalentTo (tree)) << read->toXmlString();
}

TEST (UntrustedValueTree, EveryCutDocumentIsRefusedWithoutReadingPastItsEnd)
{
    const auto bytes = bytesOf (everyKind());

    for (size_t length = 0; length < bytes.getSize(); ++length)
    {
        // A copy of exactly that length, so that a read past it is a fault the sanitizers see.
        std::vector<char> cut (static_cast<const char*> (bytes.getData()), static_cast<const char*> (bytes.getData()) + length);
        EXPECT_FALSE (parseValueTree (cut.data(), cut.size()).has_value()) << length << " of " << bytes.getSize() << " bytes";
    }
}

TEST (UntrustedValueTree, HostileDocumentsAreRefusedQuickly)
{
    // 100,000 nested children: the framework's reader would recurse that deep.
    juce::MemoryOutputStream deep;
    for (int i = 0; i < 100000; ++i)
    {
        deep.writeString ("A");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (1);
    }
    EXPECT_FALSE (parseValueTree (deep.getData(), deep.getDataSize()).has_value());

    // A count that claims far more than the bytes hold: nothing is reserved for it.
    juce::MemoryOutputStream greedy;
    greedy.writeString ("A");
    greedy.writeCompressedInt (0);
    greedy.writeCompressedInt (std::numeric_limits<int>::max());
    EXPECT_FALSE (parseValueTree (greedy.getData(), greedy.getDataSize()).has_value());

    // A text that is not UTF-8, and a property without a name.
    juce::MemoryOutputStream badText;
    badText.writeString ("A");
    badText.writeCompressedInt (1);
    badText.writeString ("p");
    badText.writeCompressedInt (3);
    badText.writeByte (5);
    badText.writeByte (static_cast<char> (0xff));
    badText.writeByte (0);
    badText.writeCompressedInt (0);
    EXPECT_FALSE (parseValueTree (badText.getData(), badText.getDataSize()).has_value());

    // An overlong form of "3" as a type name: it decodes, but could not be written back.
    const char overlong[] = { '\xc0', '\xb3', 0, 0, 0 };
    EXPECT_FALSE (parseValueTree (overlong, sizeof (overlong)).has_value());

    juce::MemoryOutputStream noName;
    noName.writeString ("A");
    noName.writeCompressedInt (1);
    noName.writeString ("");
    noName.writeCompressedInt (0);
    noName.writeCompressedInt (0);
    EXPECT_FALSE (parseValueTree (noName.getData(), noName.getDataSize()).has_value());

    // Too many values for the bound.
    juce::ValueTree wide ("W");
    for (int i = 0; i < 50; ++i)
        wide.setProperty ("p" + juce::String (i), i, nullptr);
    const auto bytes = bytesOf (wide);
    EXPECT_FALSE (parseValueTree (bytes.getData(), bytes.getSize(), { 64, 10 }).has_value());
    EXPECT_TRUE (parseValueTree (bytes.getData(), bytes.getSize(), { 64, 100 }).has_value());
}
} // namespace quillmoor::untrusted
