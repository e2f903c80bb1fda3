#include "foundation/UnicodeText.h"

#include <locale.h>
#include <wctype.h>

namespace quillmoor::unicode
{
namespace
{
/** The C library's UTF-8 classes, made once; null where the system has none, in which
    case only ASCII is classified. */
locale_t utf8Classes()
{
    static const locale_t classes = newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
    return classes;
}
} // namespace

bool isLetterOrDigit (juce::juce_wchar character) noexcept
{
    if (character < 0x80)
        return juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (character));

    if (auto* classes = utf8Classes())
        return iswalnum_l (static_cast<wint_t> (character), classes) != 0;

    return false;
}

juce::juce_wchar toLowerCase (juce::juce_wchar character) noexcept
{
    if (character < 0x80)
        return static_cast<juce::juce_wchar> (juce::CharacterFunctions::toLowerCase (character));

    if (auto* classes = utf8Classes())
        return static_cast<juce::juce_wchar> (towlower_l (static_cast<wint_t> (character), classes));

    return character;
}
} // namespace quillmoor::unicode
