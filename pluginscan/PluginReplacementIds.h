#pragma once

#include <juce_core/juce_core.h>

/** The class ids by which a VST3 plug-in declares that it replaces older VST (version 2)
    plug-ins, and the id a VST3 replacement of a given VST2 plug-in carries. Both sides
    are 32 upper-case hexadecimal digits, so they compare as plain text. Pure; any thread. */
namespace quillmoor::pluginscan
{
/** The replaced class ids a VST3 bundle declares in its moduleinfo.json (in
    Contents/Resources, else in Contents): first the bundle's own VST2-derived "Audio Module
    Class" ids, then the "Old" ids of "Compatibility". Upper case, without repeats, in the
    order found; empty when the file is missing, empty, over 1 MiB or unusable. */
juce::StringArray readDeclaredOldClassIds (const juce::File& bundle);

/** The class id of the VST3 replacement of a VST2 plug-in: "565354", the id's four bytes
    and the first nine bytes of the name lowered as ASCII (zero-padded), in upper case. */
juce::String vst2ReplacementClassId (int vst2Id, const juce::String& name);

/** Turns the relaxed JSON plug-in makers write (comments, trailing commas) into strict JSON
    in one pass; strings are copied untouched. */
std::string relaxedJsonToStrict (std::string_view text);
} // namespace quillmoor::pluginscan
