/*
 * Answers track requests by calling the engine and then pushing the lists the change may have
 * touched, before the reply is returned. The two getters return at once with no push. Simple
 * setters go through dispatchTrackSetter() and share the track list push at the end with creation,
 * colour and automation mode. Deleting and arming return from their own branches because they push
 * more than that list.
 */
#include "commands/TrackCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "mix/SendManager.h"

namespace quillmoor::commands
{
namespace
{
juce::var createTrack (EngineManager& engine, const RequestParams& p)
{
    auto created = engine.createTrack (p.text ("type", "audio"), p.text ("name"), p.integer ("index", -1), p.text ("id"),
                                       p.text ("color"), p.text ("timeBase"), p.integer ("channelCount", 0));

    // A failed creation goes back unchanged, since there is no new track to set a mode on.
    if (! created.isObject() || created.hasProperty ("error"))
        return created;

    // The answer is the reply of this second call, not created, so it is made after the mode was
    // applied.
    return engine.setTrackAutomationMode (created["id"].toString(), p.text ("automationMode", "read"));
}

/** The setters whose reply is the track's JSON or "Track not found". */
std::optional<juce::var> dispatchTrackSetter (EngineManager& engine, const juce::String& method, const RequestParams& p)
{
    const auto id = p.text ("trackId");

    if (method == "tracks.setName")
        return engine.setTrackName (id, p.text ("name"));
    if (method == "tracks.setMute")
        return engine.setTrackMute (id, p.flag ("muted"));
    if (method == "tracks.setSolo")
        return engine.setTrackSolo (id, p.flag ("soloed"));
    if (method == "tracks.setAutomationTrim")
        return engine.setTrackAutomationTrim (id, p.flag ("automationTrim"));
    if (method == "tracks.setSoloSafe")
        return engine.setTrackSoloSafe (id, p.flag ("soloSafe"));
    // Both values go on raw: a missing one arrives as void, which flag() would have turned into
    // false.
    if (method == "tracks.setPanLink")
        return engine.setTrackPanLink (id, p.value ("link"), p.value ("inverse"));
    if (method == "tracks.setGain")
        return engine.setTrackGain (id, p.number ("gainDb", 0.0));
    if (method == "tracks.setRealTimeProperties")
        return engine.setTrackRealTimeProperties (id, p.value ("realTimeProperties"));

    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchTrackCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "tracks.getAll")
        return engine.getAllTracks();

    if (method == "tracks.getById")
        return engine.getTrackById (p.text ("trackId"));

    juce::var reply;

    // The optional is tested, not the var in it: a void engine result still counts as served and
    // goes through orNotFound.
    if (auto setter = dispatchTrackSetter (engine, method, p))
        reply = bridge::orNotFound (*setter, "Track");
    else if (method == "tracks.create")
        reply = createTrack (engine, p);
    else if (method == "tracks.delete")
    {
        const auto id = p.text ("trackId");
        // Editor windows are closed while the track and its inserts still exist. This has already
        // happened if the delete then fails.
        if (auto* inserts = host.insertManager())
            inserts->closeEditorWindowsForTrack (id);

        const auto deleted = engine.deleteTrack (id);

        // Sends to the track are dropped only once it is really deleted, so a failed delete keeps
        // them. The pushes come afterwards and run in both cases.
        if (auto* sends = host.sendManager(); sends != nullptr && deleted)
            sends->deleteSendsToTrack (id);

        // The track's regions and inserts went with it.
        host.pushSendListIfChanged();
        host.pushTrackListIfChanged();
        host.pushRegionListIfChanged();
        host.pushInsertListIfChanged();
        return json::object ({ { "success", deleted }, { "trackId", id } });
    }
    else if (method == "tracks.setArm")
    {
        const bool armed = p.flag ("armed");
        // Recorded before the engine call, so the breadcrumb exists even when the track turns out
        // to be unknown.
        DiagnosticManager::instance().recordBreadcrumb ("native.tracks.setArm", json::object ({ { "armed", armed } }));
        reply = bridge::orNotFound (engine.setTrackArm (p.text ("trackId"), armed), "Track");
        host.pushTrackListIfChanged();
        host.pushTransportStateIfChanged();
        return reply;
    }
    else if (method == "tracks.setColor")
        reply = engine.setTrackColor (p.text ("trackId"), p.text ("color"));
    else if (method == "tracks.setAutomationMode")
    {
        reply = engine.setTrackAutomationMode (p.text ("trackId"), p.text ("automationMode", "read"));
        // Called whatever the reply was, and before the track list push below.
        host.afterAutomationHandback();
    }
    else
        return std::nullopt;

    host.pushTrackListIfChanged();
    return reply;
}
} // namespace quillmoor::commands
