#include "hydration/document/DocumentRules.h"

#include <algorithm>

namespace quillmoor::hydration::document
{
namespace
{
/** The most sentences listed; the rest are counted in one closing sentence. */
constexpr int mostListedFailures = 1000;
} // namespace

void FailureLog::add (Section section, int index, juce::String sentence)
{
    ++total;
    if (static_cast<int> (entries.size()) < mostListedFailures)
        entries.push_back ({ section, index, std::move (sentence) });
}

void FailureLog::add (Section section, int index, const juce::String& path, const juce::String& problem,
                      const juce::String& consequence)
{
    add (section, index, path + problem + "; " + consequence + ".");
}

void FailureLog::moveInto (CheckedDocument& checked)
{
    std::stable_sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b)
    {
        return a.section != b.section ? a.section < b.section : a.index < b.index;
    });

    // Past the limit, the last listed place goes to a sentence that counts the rest.
    if (total > static_cast<int> (entries.size()))
        entries.pop_back();

    for (auto& entry : entries)
        checked.failures.add (std::move (entry.sentence));

    const auto unlisted = total - static_cast<int> (entries.size());
    if (unlisted > 0)
        checked.failures.add (juce::String (unlisted) + " more rows and values were left out as well.");

    checked.failureCount = total;
    entries.clear();
    total = 0;
}
} // namespace quillmoor::hydration::document
