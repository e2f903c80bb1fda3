/*
 * Replaces the user's home folder and login name in text by scanning for slashes and testing what
 * follows each one. The names are looked up once per process and shared by later calls that use
 * the default. A single scanner works on UTF-8 bytes and reports when nothing matched, so the
 * string wrappers can return their input unchanged. The JSON version walks arrays and objects
 * recursively and sends each text value through the same scanner.
 */
#include "diagnostics/PersonalText.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string_view>
#include <cstdlib>
#include <vector>

namespace quillmoor::diagnostics
{
namespace
{
/** Characters that can continue a file or folder name; anything else ends a path component
    (a separator, a space, a quote, punctuation around a path). */
bool continuesName (char c)
{
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as part of a name, so an
    // accented letter does not end a component early.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'
        || c == '+' || c == '@' || c == '~' || static_cast<unsigned char> (c) >= 0x80;
}

// This keeps "/home/user1" from matching inside "/home/user10", while the end of the text, a slash
// or a quote completes the match.
bool endsComponentAt (std::string_view text, std::size_t at)
{
    return at >= text.size() || text[at] == '/' || ! continuesName (text[at]);
}

/** A home folder is only worth scrubbing when it says something about the user: "/" or a
    one-level system folder such as "/root" still is, "" is not. */
std::string withoutTrailingSlash (std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    // "/home/user1//" becomes "/home/user1". A relative path or a lone "/" becomes empty, which
    // the matching treats as no name; otherwise "/" could match at ordinary slashes.
    return path.size() > 1 && path.front() == '/' ? path : std::string();
}

bool startsPathAt (std::string_view text, std::size_t at)
{
    // At the text's start, after "file://", or after a character no path continues with.
    if (at == 0 || (at >= 7 && text.compare (at - 7, 7, "file://") == 0))
        return true;

    // In "/mnt/home/user1" the second slash follows a name character, so the inner "/home/user1"
    // is not taken for the home folder.
    return text[at - 1] != '/' && ! continuesName (text[at - 1]);
}

bool holdsAt (std::string_view text, std::size_t at, const std::string& part)
{
    return ! part.empty() && text.compare (at, part.size(), part) == 0 && endsComponentAt (text, at + part.size());
}
} // namespace

const PersonalNames& PersonalNames::ofThisUser()
{
    // The static is filled on the first call, so a later change to HOME has no effect in this
    // process.
    static const PersonalNames names = []
    {
        PersonalNames result;

        if (const auto* home = std::getenv ("HOME"))
            result.homeAsGiven = withoutTrailingSlash (home);

        if (! result.homeAsGiven.empty())
        {
            // A home folder reached through a link can appear in texts under either spelling, so
            // the resolved one is kept when it differs. If resolving fails, it stays empty and
            // matches nothing.
            if (char resolved[PATH_MAX]; ::realpath (result.homeAsGiven.c_str(), resolved) != nullptr)
                if (const auto path = withoutTrailingSlash (resolved); path != result.homeAsGiven)
                    result.homeResolved = path;
        }

        // getpwuid_r puts the entry's strings into this buffer, so the login name must be copied
        // out before the buffer goes.
        std::vector<char> buffer (16384);
        passwd entry {};
        passwd* found = nullptr;

        if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
            result.loginName = found->pw_name;

        return result;
    }();

    return names;
}

std::optional<std::string> scrubbedPersonalText (std::string_view text, const PersonalNames& names)
{
    // Every path component starts at a "/": only those places are looked at.
    std::string result;
    // Input before this index is already in the result or was replaced there. Unchanged stretches
    // are appended only when a replacement needs them.
    std::size_t copied = 0;

    for (auto at = text.find ('/'); at != std::string::npos; at = text.find ('/', at + 1))
    {
        std::size_t length = 0;
        const char* replacement = nullptr;

        if (startsPathAt (text, at))
        {
            // The longer spelling of the home folder wins where both match.
            for (const auto* home : { &names.homeAsGiven, &names.homeResolved })
                if (home->size() > length && holdsAt (text, at, *home))
                    length = home->size(), replacement = "~";
        }

        // With login name "user1", "/media/user1/a" matches at the slash at index 6: "/media/" is
        // copied, "<user>" is added and copying resumes at 12, giving "/media/<user>/a".
        if (replacement == nullptr && holdsAt (text, at + 1, names.loginName))
        {
            result.append (text, copied, at + 1 - copied);
            result.append ("<user>");
            copied = at + 1 + names.loginName.size();
            continue;
        }

        if (replacement == nullptr)
            continue;

        if (result.empty())
            result.reserve (text.size());

        result.append (text, copied, at - copied);
        result.append (replacement);
        copied = at + length;
        // The loop searches from at + 1, so stepping back by one lets it see the slash right after
        // the home folder. "/home/user1/a.wav" resumes at 11 and becomes "~/a.wav", and later
        // components are still checked for the login name.
        at = copied - 1;
    }

    // A replacement moves this index past 0, so 0 means that nothing matched.
    if (copied == 0)
        return std::nullopt;

    result.append (text, copied, std::string::npos);
    return result;
}

std::string scrubPersonalText (const std::string& text, const PersonalNames& names)
{
    auto scrubbed = scrubbedPersonalText (text, names);
    return scrubbed.has_value() ? std::move (*scrubbed) : text;
}

juce::String scrubPersonalText (const juce::String& text, const PersonalNames& names)
{
    // The view needs the length in UTF-8 bytes, not characters, or text with multi-byte characters
    // would be cut short.
    const auto scrubbed = scrubbedPersonalText ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, names);
    return scrubbed.has_value() ? juce::String::fromUTF8 (scrubbed->data(), static_cast<int> (scrubbed->size())) : text;
}

juce::var scrubPersonalValues (const juce::var& value, const PersonalNames& names)
{
    if (value.isString())
        return scrubPersonalText (value.toString(), names);

    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> copy;
        copy.ensureStorageAllocated (array->size());

        for (const auto& element : *array)
            copy.add (scrubPersonalValues (element, names));

        return copy;
    }

    if (auto* object = value.getDynamicObject())
    {
        auto* copy = new juce::DynamicObject();
        // The var takes its reference before the properties are filled in, so the new object has
        // an owner throughout the recursion.
        juce::var result (copy);

        for (const auto& property : object->getProperties())
            copy->setProperty (property.name, scrubPersonalValues (property.value, names));

        return result;
    }

    // Values that are not texts, arrays or objects, such as numbers and booleans, pass through
    // unchanged.
    return value;
}
} // namespace quillmoor::diagnostics
