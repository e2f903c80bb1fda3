#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>

namespace quillmoor::pluginscan
{
inline constexpr const char* compatibilityFileName = "plugin-compat.xml";

/** What each VST3 bundle declares it replaces (old class ids from its moduleinfo.json),
    kept in "plugin-compat.xml" so that a bundle is read again only when it is scanned.

    Touched only by the scanner's constructor and by scan preparation, which never run at
    the same time: no lock. */
class CompatibilityCache
{
public:
    /** Loads `file` when it is there and usable. */
    explicit CompatibilityCache (juce::File file);

    /** Brings the map up to date with the VST3 candidates of a scan: a bundle with an entry
        that is not on the scan list keeps it unread, every other candidate is read, and
        entries of bundles that are no longer candidates go. Writes the file when the map
        changed (or an earlier write failed). Returns the number of bundles read. */
    int refresh (const juce::StringArray& candidates, const juce::StringArray& scanList);

    /** Bundle path to the old class ids it declares (upper case, possibly none). */
    const std::unordered_map<juce::String, juce::StringArray>& getIdsByBundle() const noexcept { return idsByBundle; }

    /** The map differs from the file last written. */
    bool isDirty() const noexcept { return dirty; }

    const juce::File& getFile() const noexcept { return file; }

private:
    void load();
    void writeIfDirty();

    const juce::File file;
    std::unordered_map<juce::String, juce::StringArray> idsByBundle;
    bool dirty = false;

    JUCE_DECLARE_NON_COPYABLE (CompatibilityCache)
};
} // namespace quillmoor::pluginscan
