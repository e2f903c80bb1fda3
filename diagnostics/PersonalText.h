#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Takes the user's identity out of texts that leave the computer: reports, support-case
    breadcrumbs and the plug-in scan's support text. Files kept on this computer (the run
    marker, the crash file, the trace log) keep their full paths. */
namespace quillmoor::diagnostics
{
struct PersonalNames
{
    std::string homeAsGiven;  // $HOME, without a trailing "/"
    std::string homeResolved; // the same with links resolved; empty when equal or unknown
    std::string loginName;

    /** This process's home folder and login name. */
    static const PersonalNames& ofThisUser();
};

/** The home folder where a path starts becomes "~"; the login name as a whole path
    component elsewhere becomes "<user>". */
std::string scrubPersonalText (const std::string& text, const PersonalNames& names);
juce::String scrubPersonalText (const juce::String& text, const PersonalNames& names = PersonalNames::ofThisUser());

/** A deep copy of the value with every text in it scrubbed (property names stay). */
juce::var scrubPersonalValues (const juce::var& value, const PersonalNames& names = PersonalNames::ofThisUser());
} // namespace quillmoor::diagnostics
