#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmoor::testing
{
juce::File testHome()
{
    return juce::File (juce::String::fromUTF8 (std::getenv ("HOME")));
}

juce::File makeTempFolder (const juce::String& prefix)
{
    auto folder = testHome().getChildFile ("scratch").getNonexistentChildFile (prefix, {}, false);
    folder.createDirectory();
    return folder;
}

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return done();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void drainMessageLoop (int millis)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (millis);
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;
    const auto parsed = juce::JSON::parse (text, result);
    EXPECT_TRUE (parsed.wasOk()) << parsed.getErrorMessage() << "\n" << text;
    return result;
}
} // namespace quillmoor::testing
