#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace quillmoor::untrusted
{
/** Bounds of a value tree read from bytes another program or an earlier run wrote. */
struct ValueTreeLimits
{
    /** Deepest nesting of trees and arrays inside one another (the root counts as 1). */
    int maxDepth = 64;

    /** Most trees, properties and array elements in the whole document. */
    int maxValues = 1 << 20;
};

/** Reads the framework's binary value-tree form (`juce::ValueTree::writeToStream`) from
    untrusted bytes. Unlike `juce::ValueTree::readFromStream`, which recurses without limit
    and reserves whatever counts the bytes claim, this reader walks with a depth bound,
    checks every count against the bytes that remain before it reserves anything, and
    refuses rather than guesses: a cut document, an empty property name, a count that
    cannot fit, a text that is not UTF-8 or a document past the limits gives nothing. Bytes
    after a complete tree are ignored, as the framework does. Any thread; never throws. */
std::optional<juce::ValueTree> parseValueTree (const void* data, size_t numBytes, const ValueTreeLimits& limits = {});
} // namespace quillmoor::untrusted
