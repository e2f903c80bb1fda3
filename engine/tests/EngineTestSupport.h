/*
 * Builds engine managers for tests and records what they report. A test makes a manager on a named
 * driver type, may add a scripted driver type to it, and then attaches recorders. One recorder
 * takes over the global logger for as long as it lives, and the other fills a list through two
 * callbacks of the manager. The tests then search the recorded lines and codes.
 */
#pragma once

#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "testing/ScriptedAudioDeviceType.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::enginetests
{
/** An engine manager with the program's settings storage, on the given driver type. */
inline std::unique_ptr<EngineManager> makeEngineManager (const juce::String& sessionDriverType = "Scripted",
                                                         const Clock& clock = Clock::system())
{
    EngineManager::Options options;
    options.sessionDriverType = sessionDriverType;
    // Only the clock's address goes into the options, so a clock supplied by a test has to stay
    // alive as long as the manager.
    options.clock = &clock;
    return std::make_unique<EngineManager> (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), options);
}

/** Adds a scripted type as the manager's only driver type (before any other is made). */
inline testing::ScriptedAudioDeviceType& addScriptedType (EngineManager& manager, std::vector<testing::ScriptedDevice> inputs,
                                                          std::vector<testing::ScriptedDevice> outputs, bool separate = true,
                                                          const juce::String& name = "Scripted")
{
    auto type = std::make_unique<testing::ScriptedAudioDeviceType> (name, std::move (inputs), std::move (outputs), separate);
    // Taken before the move: ownership passes to the device manager but the object stays where it
    // is, so the reference holds while the device manager keeps the type.
    auto& ref = *type;
    manager.getAudioDeviceManager().addAudioDeviceType (std::move (type));
    return ref;
}

/** Collects the log lines written through the framework's logger while it lives. */
class LogCapture final : public juce::Logger
{
public:
    // Remembers the logger it replaces, so captures can nest if they end in reverse order.
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override
    {
        // A logger installed after this one is left in place.
        if (juce::Logger::getCurrentLogger() == this)
            juce::Logger::setCurrentLogger (previous);
    }

    juce::StringArray lines() const
    {
        // Messages may arrive on other threads, so the caller gets a copy made under the lock.
        const juce::ScopedLock sl (lock);
        return captured;
    }

    int count (const juce::String& text) const
    {
        // Counts lines, not occurrences: a line holding the text twice adds one.
        int n = 0;
        for (const auto& line : lines())
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    bool contains (const juce::String& text) const { return count (text) > 0; }

protected:
    void logMessage (const juce::String& message) override
    {
        // Messages are kept here and not passed on to the previous logger.
        const juce::ScopedLock sl (lock);
        captured.add (message);
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray captured;
};

/** The notices an engine manager raised through its notice callback. */
struct NoticeLog
{
    struct Notice
    {
        juce::String code, title, message;
    };

    std::vector<Notice> notices;

    void attach (EngineManager& manager)
    {
        // Both callbacks hold this log's address, so it must stay in place while the manager can
        // still raise notices. Attaching replaces any callback set before.
        manager.noticeCallback = [this] (const juce::String& c, const juce::String& t, const juce::String& m) { notices.push_back ({ c, t, m }); };
        manager.getInputHealth().noticeSink = [this] (const AudioInputHealth::Notice& n) { notices.push_back ({ n.code, n.title, n.message }); };
    }

    int count (const juce::String& code) const
    {
        return static_cast<int> (std::count_if (notices.begin(), notices.end(), [&] (const auto& n) { return n.code == code; }));
    }
};

inline juce::String compactJson (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}
} // namespace quillmoor::enginetests
