#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The saved state of external plug-ins, kept beside the project as content-addressed
    sidecar files: "<project folder>/plugin-state/sha256-<digest>.qms-plugin-state", where
    the digest is the SHA-256 of the file's bytes. The session document keeps only a
    reference {"version": 1, "path", "sha256", "size"} per insert.

    These functions touch only the files and bytes they are given, so they run on worker
    threads ("localIo", "QM Hydrate Read"). Every file they read comes from a folder that
    anyone could have sent, so it is read as a regular file of exactly the referenced size
    and checked against its digest before its bytes are used. */
namespace quillmoor::plugin_state
{
/** A reference that passed the check. */
struct Reference
{
    juce::String path;      ///< "plugin-state/sha256-" + digest + ".qms-plugin-state"
    juce::String digest;    ///< 64 lower-case hexadecimal digits
    juce::int64 size = 0;
};

/** The reference of some state bytes: {"version": 1, "path", "sha256", "size"}. */
juce::var makeReference (const juce::MemoryBlock& bytes);

/** The reference when `value` is one: an object with "version" 1, a "size" of 0 or more,
    a "sha256" of 64 hexadecimal digits (any case) and a "path" of exactly the form above
    with that digest in lower case. Such a path can only name a file inside the
    "plugin-state" folder of a project. */
std::optional<Reference> checkReference (const juce::var& value);

/** Makes sure the sidecar of `bytes` exists in `projectFolder`: an existing file of the
    same size and digest is kept as it is; otherwise the bytes go to a temporary file that
    then replaces the target. False with a sentence in `error` when the folder cannot be
    made ("Could not create external plugin state directory.") or the file cannot be
    written ("Could not atomically write external plugin state sidecar."). */
bool writeSidecar (const juce::MemoryBlock& bytes, const juce::File& projectFolder, juce::String& error);

/** The bytes of the sidecar `reference` names in `projectFolder` when the reference is
    valid and the file is a regular file inside the folder (links resolved) of the
    referenced size whose digest matches; nothing otherwise. */
std::optional<juce::MemoryBlock> readVerifiedSidecar (const juce::File& projectFolder, const juce::var& reference);

/** Copies the sidecars named by an array of references from one project folder to
    another, verifying each, in order, stopping at the first failure with its sentence in
    `error`. A value that is not an array copies nothing and succeeds. */
bool copySidecars (const juce::File& sourceFolder, const juce::File& destinationFolder, const juce::var& references, juce::String& error);
} // namespace quillmoor::plugin_state
