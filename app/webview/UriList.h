#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::webview
{
/** The absolute local file paths named by a "text/uri-list" text, in order.

    Lines end in CR LF or LF; empty lines and lines starting with "#" are comments. Only
    "file:" URIs of this machine count ("file:///path" or "file://localhost/path"); percent
    escapes are decoded as UTF-8. Other schemes, other hosts, relative paths and paths that
    would hold a NUL byte are skipped. */
juce::StringArray parseUriList (const juce::String& text);

/** The absolute paths among the file names the framework reports for a file drop on a
    window (it strips "file://" and decodes escapes itself): absolute paths are kept, a
    leftover "localhost" host is removed, and anything else (other hosts, other schemes,
    comment lines) is dropped. */
juce::StringArray absolutePathsOfDroppedFiles (const juce::StringArray& files);

/** The local path of one file URI, or an empty string when it names no local file. */
juce::String localPathFromFileUri (const juce::String& uri);
} // namespace quillmoor::webview
