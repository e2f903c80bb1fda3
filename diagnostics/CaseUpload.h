#pragma once

#include <juce_core/juce_core.h>

/** Support-case bundles: a gzip copy of the current project and the breadcrumbs bundle,
    written into the "case-uploads" folder for the page to upload, and deleted afterwards. */
namespace quillmoor::caseupload
{
/** 1 to 128 characters from "A-Z a-z 0-9 _ -". */
bool isSafeId (const juce::String& id);

/** Compresses `projectFile` into "<stem>.qms.gz" (gzip, level 9) and writes the breadcrumbs
    as "<stem>.breadcrumbs.json" in `outputFolder`. The result object says "ready" (paths and
    sizes), "too_large" (the compressed size passed maxBytes) or "error" with a code. Never
    on the message thread: it answers "message_thread" there. */
juce::var prepare (const juce::File& projectFile, const juce::File& outputFolder, const juce::String& stem, std::int64_t maxBytes,
                   const juce::var& breadcrumbs);

/** Deletes the files among `paths` that lie directly inside `folder`; the number deleted. */
int discard (const juce::File& folder, const juce::StringArray& paths);

juce::var errorResult (const juce::String& code);
juce::var tooLargeResult (std::int64_t qmsBytes);
} // namespace quillmoor::caseupload
