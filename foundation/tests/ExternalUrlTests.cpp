/*
 * Runs a table of addresses through both the check and the opening call, with the opener replaced
 * by a recorder, so no browser starts and the two answers can be compared.
 */
#include "foundation/ExternalUrl.h"

#include <gtest/gtest.h>

using namespace quillmoor::desktop;

TEST (ExternalUrl, OnlyHttpAddressesWithAHostReachTheOpener)
{
    struct Case
    {
        juce::String url;
        bool opened;
    };

    // The split literals end the hex escape before "b", which would otherwise be read as another
    // hex digit. The last address is 10 + 8192 characters long.
    const Case cases[] = {
        { "https://example.com/help?a=1#x", true },
        { "HTTP://example.com:8080", true },
        { "https://user@example.com/", true },
        { "https://h/$(id);`id`", true }, // handed over as one argument, never to a shell
        // No host: empty, only a user part, only a port.
        { "https://", false },
        { "https:///path", false },
        { "https://user@/", false },
        { "https://:80/", false },
        { "https://\\\\evil/", false },
        // White space and control characters, ASCII and beyond.
        { "https://h/a b", false },
        { "https://h/a\nb", false },
        { "https://h/a\tb", false },
        { juce::String::fromUTF8 ("https://h/a\xc2\x85" "b"), false },
        { juce::String::fromUTF8 ("https://h/a\xe3\x80\x80" "b"), false },
        // Other schemes and look-alikes.
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "-https://h", false },
        { " https://h", false },
        { "", false },
        { "https://h/" + juce::String::repeatedString ("a", 8192), false },
    };

    auto& slot = externalUrlOpenerSlot();
    // The slot is a reference to shared state, so its opener is copied here and put back after the
    // loop.
    const auto original = slot;
    juce::StringArray opened;
    // Reports success each time, so a false result must come from the address check.
    slot = [&] (const juce::String& url) { opened.add (url); return true; };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isOpenableExternalUrl (c.url), c.opened) << c.url;
        EXPECT_EQ (openExternalUrl (c.url), c.opened) << c.url;
        EXPECT_EQ (opened.contains (c.url), c.opened) << c.url;
    }

    slot = original;
    // The address stays one element of the argument list, with `$(id)` unexpanded.
    EXPECT_EQ (openerCommand ("https://h/$(id)"), juce::StringArray ({ "xdg-open", "https://h/$(id)" }));
}
