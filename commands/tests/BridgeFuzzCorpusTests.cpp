// The fuzz target's corpus, replayed through the bridge without a window: each entry
// whole, and cut at every length up to the fuzzer's 4096 bytes. Each run waits for its
// one reply; the harness ends the process when a rule breaks.
#include "commands/fuzz/BridgeFuzzHarness.h"

#include <gtest/gtest.h>

TEST (BridgeFuzzCorpus, EveryEntryAndEveryPrefixIsAnsweredSafely)
{
    const juce::File corpus (QUILLMOOR_SOURCE_DIR "/commands/fuzz/corpus");
    const auto entries = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (entries.isEmpty());

    quillmoor::commands::testing::BridgeFuzzHarness harness;
    for (const auto& entry : entries)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (entry.loadFileAsData (bytes));
        const auto* data = static_cast<const std::uint8_t*> (bytes.getData());

        for (size_t length = 1; length <= std::min<size_t> (bytes.getSize(), 4096); ++length)
            harness.run (data, length);
        harness.run (data, bytes.getSize());

        // The same text from every window and in every argument shape.
        std::vector<std::uint8_t> copy (data, data + bytes.getSize());
        for (std::uint8_t selector = 0; selector < 24; ++selector)
        {
            copy[0] = selector;
            harness.run (copy.data(), copy.size());
        }
    }
}
