/*
 * Turns a creation request into queued work: the request is stamped with the current edit
 * generation, registered and answered at once, and the plug-in is made by a later step on the
 * message loop. That step checks for teardown and for a changed generation, waits out a running
 * native editor call, and then checks both again before creating. The outcome reaches the page as
 * a pushed event, with the registry entry closed first. Once teardown has begun, the steps return
 * without pushing anything.
 */
#include "commands/InsertCreations.h"

#include "diagnostics/DiagnosticManager.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"

namespace quillmoor::commands
{
/** One creation as the request asked for it, carried to its posted step. */
struct InsertCreations::Request
{
    // The engine's edit generation when the request came in. A later step that reads a different
    // number cancels, so an insert is not created in an Edit it was not asked for.
    int editGeneration = 0;
    InsertCreateRequest create;
};

InsertCreations::InsertCreations (InsertManager& i, const Clock& c, Host h) : inserts (i), clock (c), host (std::move (h))
{
}

InsertCreations::~InsertCreations()
{
    // Posted steps hold weak references to this object. Clearing the master reference makes them
    // read null, so a step that runs after destruction does nothing.
    masterReference.clear();
}

juce::String InsertCreations::makeInsertId (const Clock& clock)
{
    // The unsigned cast comes before the widening to 64 bits. A random value of -1 thus gives
    // "ffffffff", where sign extension would give sixteen digits.
    const auto random = static_cast<juce::uint32> (juce::Random::getSystemRandom().nextInt());
    return "ins-" + juce::String (clock.wallMillis()) + "-" + juce::String::toHexString (static_cast<juce::int64> (random));
}

juce::var InsertCreations::request (const juce::var& params)
{
    const auto text = [&params] (const char* key) { return params.getProperty (key, {}).toString(); };
    const auto slot = params.getProperty ("slotIndex", -1);

    Request r;
    r.editGeneration = inserts.getEngineManager().getEditGeneration();
    r.create.trackId = text ("trackId");
    r.create.pluginType = text ("pluginType");
    // Clamped as a double first, because casting an out-of-range double to int is undefined: 5e9
    // becomes 1000000 and 2.7 becomes 2. Text, a boolean or an absent value gives -1.
    r.create.slotIndex = slot.isInt() || slot.isInt64() || slot.isDouble() ? static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, static_cast<double> (slot))) : -1;
    r.create.insertId = text ("insertId");
    r.create.externalStateRef = params.getProperty ("externalStateRef", {});
    r.create.resolveHints = params.getProperty ("resolveHints", {});
    r.create.keepWhenUnavailable = params.getProperty ("keepWhenUnavailable", {});

    DiagnosticManager::instance().notePluginAction ("native.inserts.create",
                                                    DiagnosticManager::pluginBreadcrumbDetails ({}, {}, r.create.pluginType, r.create.insertId));

    if (r.create.insertId.isEmpty())
        r.create.insertId = makeInsertId (clock);

    // The step gets its own copy of the request, since the caller's parameters may be gone by the
    // time the loop runs it.
    juce::MessageManager::callAsync ([self = juce::WeakReference<InsertCreations> (this), r]
    {
        if (self != nullptr)
            self->runPostedStep (r);
    });

    // Registering after posting is still in time: on the message thread the posted step cannot run
    // before this method returns to the loop.
    registry.queued (r.create.insertId);
    return json::object ({ { "loading", true }, { "pluginType", r.create.pluginType }, { "insertId", r.create.insertId } });
}

juce::var InsertCreations::status (const juce::var& params) const
{
    const auto id = params.getProperty ("insertId", {}).toString();
    return json::object ({ { "insertId", id }, { "status", registry.status (id) } });
}

void InsertCreations::runPostedStep (const Request& r)
{
    if (host.isTeardownStarted())
        return;

    if (inserts.getEngineManager().getEditGeneration() != r.editGeneration)
    {
        cancel (r);
        return;
    }

    // A call into a plug-in's native editor may be on the stack: creating now could destroy
    // the plug-in whose code is running. The creation waits for it.
    auto task = [self = juce::WeakReference<InsertCreations> (this), r]
    {
        if (self != nullptr)
            self->create (r);
    };

    // False means the task was not taken for later, so it runs here. Running it after a true as
    // well would create the insert twice.
    if (! inserts.deferWhileExternalEditorCallIsActive (task))
        task();
}

void InsertCreations::create (const Request& r)
{
    if (host.isTeardownStarted())
        return;

    // Asked a second time because the task may have waited behind an editor call while the session
    // was replaced.
    if (inserts.getEngineManager().getEditGeneration() != r.editGeneration)
    {
        cancel (r);
        return;
    }

    const auto& id = r.create.insertId;
    registry.creating (id);
    const auto result = inserts.createInsert (r.create);

    // Teardown may have begun while the insert was being created, and the host must not be pushed
    // to after that.
    if (host.isTeardownStarted())
        return;

    registry.finished (id);

    juce::String message, failureKind;
    // Success is judged by an empty message: an object without "creationError" succeeds, while a
    // void result fails with a general sentence.
    if (result.isObject())
    {
        message = result.getProperty ("creationError", {}).toString();
        failureKind = result.getProperty ("failureKind", {}).toString();
    }
    else if (result.isVoid() || result.isUndefined())
    {
        message = "The plugin could not be created.";
    }

    if (message.isEmpty())
    {
        host.push ("insertCreationSucceeded", json::object ({ { "insertId", id }, { "status", "created" } }));
    }
    else
    {
        auto failure = json::object ({ { "insertId", id },
                                       { "status", "failed" },
                                       { "pluginType", r.create.pluginType },
                                       { "message", message },
                                       { "failureKind", failureKind.isNotEmpty() ? failureKind : juce::String ("internal") } });

        // Keys missing from the result are still set, with a void value. They are added before the
        // bounding call so that it works on the complete object.
        if (result.isObject())
            for (const auto* key : { "pluginName", "requestedPluginId", "attempts" })
                failure.getDynamicObject()->setProperty (key, result.getProperty (key, juce::var()));

        boundInsertCreationFailure (failure);
        host.push ("insertCreationFailed", failure);
    }

    host.pushInsertList();
}

void InsertCreations::cancel (const Request& r)
{
    registry.finished (r.create.insertId);
    host.push ("insertCreationFailed", json::object ({ { "insertId", r.create.insertId },
                                                       { "status", "cancelled" },
                                                       { "pluginType", r.create.pluginType },
                                                       { "message", "Insert creation was cancelled because the session changed." },
                                                       { "cancelled", true } }));
}
} // namespace quillmoor::commands
