#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

/** The folder of renders the user has not saved anywhere yet, and the only ways a file
    in it is deleted: on request ("bounce.deleteRender"), by a retry of deletions that had
    to wait, and by the start-up sweep of renders older than one hour. A file being copied
    by the save dialog is marked in use and never deleted meanwhile. Any thread. */
namespace quillmoor::temprender
{
/** The private temporary folder / "Renders" (not created here). */
juce::File directory();

/** "quillmoor_bounce_mix_<digits>.wav" or "quillmoor_bounce_region_<digits>_<digits>.wav". */
bool isOwnRenderName (const juce::String& name);

/** "quillmoor_bounce_<digits>.wav", the name of earlier mix renders. */
bool isLegacyMixRenderName (const juce::String& name);

/** folder / "quillmoor_bounce_mix_<millis>.wav". */
juce::File mixRenderFile (const juce::File& folder, juce::int64 millis);

/** Where a render is written before it is complete: a hidden sibling of the destination,
    "." + name + ".partial" (or "." + name + "." + n + ".partial" when that exists), renamed
    onto the destination once the render and its normalisation have succeeded, so that a
    render that fails, is cancelled or is killed never leaves a truncated file under the
    final name. */
juce::File partialFileFor (const juce::File& destination);

/** The hidden partial of an own render name (see partialFileFor). */
bool isOwnPartialRenderName (const juce::String& name);

enum class DeleteResult
{
    deleted,
    missing,
    refused, ///< not an own render directly inside the folder, a link or a folder
    failed
};

/** True when `path` names an own render directly inside `folder` (absolute, no "." or
    ".." segments, not a link or folder): the only paths deleteRender may remove. */
bool isTemporaryRender (const juce::File& folder, const juce::String& path);

/** Deletes `path` when it is a temporary render of `folder`. In-use marks are not
    consulted: callers test isInUse first. */
DeleteResult deleteRender (const juce::File& folder, const juce::String& path);

/** The key the in-use marks compare: the full path for "/" and "~" paths, else the text. */
juce::String pathKey (const juce::String& path);

/** Marks a path as in use for its lifetime. */
class ScopedInUse
{
public:
    explicit ScopedInUse (const juce::String& path);
    ~ScopedInUse();

private:
    const juce::String key;
    JUCE_DECLARE_NON_COPYABLE (ScopedInUse)
};

bool isInUse (const juce::String& path);

/** Deletions that had to wait (in use, or the delete failed). */
class PendingDeletes
{
public:
    void add (const juce::String& path);

    /** Tries every listed deletion again through deleteRender; keeps those still in use
        and those that failed again. */
    void retry (const juce::File& folder);

    juce::StringArray paths() const;

private:
    mutable std::mutex lock;
    juce::StringArray list;
};

/** The process-wide list. */
PendingDeletes& pendingDeletes();

struct SweepResult
{
    int deleted = 0;
    int failed = 0;
};

/** Deletes the own renders and their partials of the render folder, and the legacy mix
    renders of the private temporary folder, modified before `cutoffMillis`. Links, subfolders and
    foreign names are left alone. */
SweepResult sweepStaleRenders (juce::int64 cutoffMillis);

/** The sweep's folders given explicitly. */
SweepResult sweepStaleRenders (const juce::File& renderFolder, const juce::File& legacyFolder, juce::int64 cutoffMillis);
} // namespace quillmoor::temprender
