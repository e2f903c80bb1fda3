#pragma once

#include "foundation/Clock.h"
#include "inserts/InsertCreation.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace quillmoor
{
class InsertManager;
}

namespace quillmoor::commands
{
/** "inserts.create" and "inserts.getCreateStatus": a creation may load and instantiate a
    plug-in, so the request only queues it and answers {"loading": true, "pluginType",
    "insertId"} at once; a later message-loop step creates the insert (after any call into a
    plug-in's native editor has returned) and tells the page with "insertCreationSucceeded"
    or "insertCreationFailed", then the insert list. A creation whose Edit was replaced in
    between is cancelled. Message thread. */
class InsertCreations
{
public:
    /** What the creations report to and ask of the window. */
    struct Host
    {
        std::function<void (const juce::String& event, const juce::var& data)> push;
        std::function<void()> pushInsertList;
        /** Set once the quit teardown began: nothing more happens. */
        std::function<bool()> isTeardownStarted;
    };

    InsertCreations (InsertManager&, const Clock& clock, Host host);
    ~InsertCreations();

    /** "inserts.create" {trackId, pluginType, slotIndex, insertId, externalStateRef,
        resolveHints, keepWhenUnavailable}. */
    juce::var request (const juce::var& params);

    /** "inserts.getCreateStatus" {insertId}: {"insertId", "status"}. */
    juce::var status (const juce::var& params) const;

    /** "ins-" + the wall clock's milliseconds + "-" + a random 32-bit number in lower-case
        hexadecimal. */
    static juce::String makeInsertId (const Clock&);

    InsertCreateRegistry& getRegistry() noexcept { return registry; }

private:
    struct Request;

    void runPostedStep (const Request&);
    void create (const Request&);
    void cancel (const Request&);

    InsertManager& inserts;
    const Clock& clock;
    Host host;
    InsertCreateRegistry registry;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InsertCreations)
    JUCE_DECLARE_NON_COPYABLE (InsertCreations)
};
} // namespace quillmoor::commands
