/*
 * Takes a bridge call from the page through a fixed chain and turns its result into what is sent
 * back. dispatchCommand journals the call, lets the bulk edit react to it, answers gate commands,
 * refuses most work while audio is being rebuilt, and then hands over to route. There the family
 * handlers are asked in turn, and an empty optional passes the call to the next one.
 * prepareBridgeResult is the separate last step, which keeps a small result inline or puts its
 * text in the snapshot store.
 */
#include "commands/RecordingCommands.h"
#include "commands/CommandDispatcher.h"

#include "bridge/BridgeReply.h"
#include "commands/AudioCommands.h"
#include "commands/AuthCommands.h"
#include "commands/AutomationCommands.h"
#include "commands/BusCommands.h"
#include "commands/DeviceCommands.h"
#include "commands/LatencyCommands.h"
#include "commands/DiagnosticsCommands.h"
#include "commands/MarkerCommands.h"
#include "commands/MeteringCommands.h"
#include "commands/PluginWindowCommands.h"
#include "commands/PreviewCommands.h"
#include "commands/RequestParams.h"
#include "profiling/PerformanceProfiler.h"
#include "bridge/SourceGates.h"
#include "commands/EngineCommands.h"
#include "commands/FxDesignerCommands.h"
#include "commands/InsertCommands.h"
#include "commands/InstrumentCommands.h"
#include "commands/MixCommands.h"
#include "commands/RegionCommands.h"
#include "commands/SendCommands.h"
#include "commands/ServedCommands.h"
#include "commands/SideWindowCommands.h"
#include "commands/SessionCommands.h"
#include "commands/TrackCommands.h"
#include "commands/TrackRoutingCommands.h"
#include "commands/UpdateCommands.h"
#include "commands/TransportCommands.h"
#include "engine/EngineManager.h"
#include "foundation/ExternalUrl.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "regions/RegionJobs.h"

#include <cmath>
#include <iostream>
#include <set>

namespace quillmoor
{
namespace
{
using json::object;

bool isAnyOf (const juce::String& method, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        if (method == name)
            return true;

    return false;
}

juce::String unknownIn (const char* family, const juce::String& method)
{
    return "error: unknown " + juce::String (family) + " method: " + method;
}

juce::String launchId()
{
    // Made on the first request and kept until the process ends, so a page that reloads within the
    // same run gets the same id again.
    static const juce::String id = juce::Uuid().toString();
    return id;
}

juce::String machineArchitecture()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

/** "#" + RRGGBB reads as opaque; anything else as written (hexadecimal ARGB, the last
    eight digits counting). A text that is not hexadecimal reads as 0 (no colour). */
juce::uint32 parseBackgroundColour (const juce::String& text)
{
    // For example, #1a2b3c becomes ff1a2b3c and reads as 0xff1a2b3c, while 801a2b3c keeps its own
    // alpha of 0x80.
    const auto hex = text.startsWithChar ('#') ? "ff" + text.substring (1) : text;
    if (hex.isEmpty() || ! hex.containsOnly ("0123456789abcdefABCDEF"))
        return 0;

    return static_cast<juce::uint32> (hex.getHexValue32());
}
} // namespace

namespace bulkedit
{
// Tells whether a method may run while a bulk edit stays open. A new command that is neither
// listed here nor matched by the two patterns at the end answers false, so a command used in the
// middle of a bulk edit has to be added.
bool keepsBulkEdit (const juce::String& method)
{
    if (isAnyOf (method, { "tracks.create", "regions.create", "regions.createMidi", "regions.createBatch", "clips.import", "audio.writePeaksFile",
                           "bridge.writeRequestResource", "bridge.dispatchResource", "engine.beginBulkEdit", "engine.endBulkEdit",
                           "app.log", "diagnostics.breadcrumb" }))
        return true;

    // The part after the last dot is tested: transport.getState gives getState and passes. A name
    // without a dot is tested whole, so getCapabilities passes too.
    return method.startsWith ("fs.") || method.fromLastOccurrenceOf (".", false, false).startsWith ("get");
}
} // namespace bulkedit

namespace commands
{
// The engine may be null and the journal may be empty; both are tested before use. Without an
// engine, a command such as transport.play finds no handler and gets its family's unknown-method
// text.
CommandDispatcher::CommandDispatcher (CommandHost& h, bridge::BridgeSnapshotStore& s, EngineManager* e, BridgeCallJournal journal)
    : host (h), snapshots (s), engine (e), bridgeCallJournal (std::move (journal))
{
}

// The steps run in a fixed order, and the first one with an answer ends the call. Journalling and
// the bulk edit step come before the gates, so they also see commands that are refused afterwards.
juce::var CommandDispatcher::dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source)
{
    // Every call goes into the diagnostics journal first; the journal itself leaves out
    // empty names, "diagnostics." methods and "app.log".
    if (bridgeCallJournal)
        bridgeCallJournal (method);
    // Offloaded commands run on a lane: the bulk edit belongs to the message thread.
    if (engine != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        applyBulkEditStep (*engine, method);

    // Gate commands answer before the recovery gate, so the page can always
    // acknowledge a recovery notice.
    if (const auto answer = gateCommand (method); ! answer.isVoid())
        return answer;

    // Stages 3 to 5 hold back everything except the quit commands, app.log and the diagnostics
    // family. At stage 4, for example, transport.play gets AUDIO_DEVICE_RECOVERY, while at stage 2
    // or 6 it is routed as usual.
    const auto stage = host.audioRecoveryStage();
    const bool recovering = stage >= 3 && stage <= 5;
    if (recovering && ! isAnyOf (method, { "app.confirmQuit", "app.cancelQuit", "app.shutdownUiReady", "app.log" })
        && ! method.startsWith ("diagnostics."))
        return bridge::bridgeError ("AUDIO_DEVICE_RECOVERY", "The audio device and playback context are being rebuilt");

    return route (method, params, source);
}

// A void result means that the method is not a gate command, so a gate command has to answer with
// a real value or the call would go on to routing.
juce::var CommandDispatcher::gateCommand (const juce::String& method) const
{
    // Bulk edits defer engine graph rebuilds; without an Edit there is nothing to hold,
    // and both commands answer true either way.
    if (auto answer = dispatchBulkEditGate (engine, method))
        return *answer;

    if (method == "devices.recoveryUiReady")
    {
        // The acknowledgement counts only at stage 3. At any other stage it changes nothing but
        // still answers true, so the page can send it late or twice.
        if (host.audioRecoveryStage() == 3)
            host.markRecoveryUiReady();
        return true;
    }

    return {};
}

// An optional that holds a void value still counts as an answer and ends the search; only an empty
// optional moves on. A handler that declines must therefore return nullopt and not an empty var.
juce::var CommandDispatcher::route (const juce::String& method, const juce::var& params, const juce::String& source)
{
    // Families are tested in a fixed order; the first that matches takes the command.
    struct PrefixFamily
    {
        const char* prefix;
        const char* unknownName;
    };

    // Side-window families. Their routers and the plug-in editor windows belong to the
    // window hosts; while none exists, each family answers as it does without them.
    const RequestParams p { params };

    if (auto answer = dispatchPluginWindowCommand (host.pluginWindows(), host, method, params, source))
        return *answer;

    if (auto answer = routeSideWindowCommand (host.midiEditorRouter(), host.automationRouter(), method, params, source))
        return *answer;

    if (auto clipboard = dispatchClipboardCommand (method, params))
        return *clipboard;

    if (auto app = dispatchAppCommand (method, params, source))
        return *app;

    if (auto files = fileCommands.dispatch (method, params))
        return *files;

    if (auto instruments = dispatchInstrumentCommand (method, params))
        return *instruments;

    if (auto resource = dispatchRequestResourceCommand (host, method, params))
        return *resource;

    if (auto render = dispatchRenderFileCommand (method, params))
        return *render;

    // The file service may be null here. The handler still takes the command and refuses the write
    // itself, so the call does not fall through to an unknown-method text.
    if (auto peaks = dispatchPeaksFileCommand (method, params, host.fileSystem()))
        return *peaks;

    // This prefix has no entry in the table of families below. A session name that both handlers
    // decline runs on through the later handlers and can end at the general unknown-method text.
    if (method.startsWith ("session."))
    {
        if (auto answer = dispatchSidecarCopy (host.fileSystem(), method, params))
            return *answer;

        if (auto answer = dispatchSessionCommand (host.sessionControl(), method, params))
            return *answer;
    }

    // Matched by its ending and not by a prefix, so it has to be asked before the inserts family,
    // which could otherwise take a name such as one starting with inserts. and ending in
    // Telemetry.
    if (auto* hub = host.telemetryHub(); hub != nullptr && method.endsWith ("Telemetry"))
        if (auto answer = dispatchInsertTelemetryCommand (*hub, method, params, source))
            return *answer;

    // Needs the host but no insert manager, so it stands outside the null check that guards the
    // rest of the inserts family.
    if (method == "inserts.automationRequest")
        return relayInsertAutomationRequest (host, params, source);

    if (auto* inserts = host.insertManager(); inserts != nullptr && method.startsWith ("inserts."))
        if (auto answer = dispatchInsertCommand (*inserts, host, method, params))
            return *answer;

    if (auto* inserts = host.insertManager(); inserts != nullptr && method.startsWith ("quillmoorFx."))
        if (auto answer = dispatchFxDesignerCommand (*inserts, host, method, params))
            return *answer;

    // Asked ahead of the engine's MIDI handler. If there is no insert manager, or the handler
    // declines, the same name can still reach that one below.
    if (auto* inserts = host.insertManager(); inserts != nullptr && method == "midi.previewNote")
        if (auto answer = dispatchMidiPreviewCommand (*inserts, method, params))
            return *answer;

    if (engine != nullptr)
    {
        // This handler also takes tracks.reorder and tracks.reorderBatch. Because it comes first,
        // those two do not reach the track handlers further down.
        if (auto answer = dispatchBusCommand (*engine, host, method, params))
            return *answer;

        if (auto* markers = host.markerManager())
            if (auto answer = dispatchMarkerCommand (*markers, *engine, host, method, params))
                return *answer;

        if (auto* sends = host.sendManager(); sends != nullptr && method.startsWith ("sends."))
            if (auto answer = dispatchSendCommand (*sends, host, method, params))
                return *answer;

        if (method.startsWith ("devices."))
            if (auto answer = dispatchDeviceCommand (*engine, host.deviceService(), host, method, params))
                return *answer;

        // The recorder hears the keyboard's notes before they are played.
        if (auto answer = dispatchRecordingCommand (*engine, host, method, params))
            return *answer;

        if (auto answer = dispatchMidiCommand (*engine, method, params))
            return *answer;

        if (auto answer = dispatchMixCommand (*engine, host, method, params))
            return *answer;

        // Answers every automation name, unknown ones included, so the automation entry in the
        // table below matters only when there is no engine.
        if (auto answer = dispatchAutomationCommand (*engine, host, method, params))
            return *answer;

        if (method.startsWith ("tracks."))
        {
            if (auto answer = dispatchTrackCommand (*engine, host, method, params))
                return *answer;

            if (auto answer = dispatchTrackRoutingCommand (*engine, method, params))
            {
                // The routing handler is given the engine but not the host, so the pushes that
                // other handlers make for themselves are made here, after the change and before
                // the answer goes back.
                host.pushTrackListIfChanged();

                // Input routing and monitoring can change low-latency monitoring.
                if (method != "tracks.setOutputRouting")
                    host.pushTransportStateIfChanged();

                return *answer;
            }
        }

        if (auto answer = dispatchTransportCommand (*engine, host, method, params))
            return *answer;
    }

    // Used once the handlers have declined, to name the family in the error text. The clips prefix
    // reports as regions, so clips.foo answers "error: unknown regions method: clips.foo".
    static constexpr PrefixFamily families[] = {
        { "transport.", "transport" }, { "tracks.", "tracks" }, { "automation.", "automation" }, { "regions.", "regions" },
        { "clips.", "regions" },       { "markers.", "markers" }, { "plugins.", "plugins" },   { "buses.", "buses" },
        { "devices.", "devices" },     { "latency.", "latency" }, { "sends.", "sends" },       { "inserts.", "inserts" },
        { "quillmoorFx.", "quillmoorFx" }, { "preview.", "preview" }, { "liveStream.", "liveStream" }, { "fs.", "fs" },
        { "auth.", "auth" },
    };

    if (auto* services = host.onlineServices())
        if (auto reply = dispatchPreviewCommand (*services, method, params))
            return *reply;

    if (auto* auth = host.signIn())
        if (auto reply = dispatchAuthCommand (host, *auth, method, params))
            return *reply;

    if (auto* updates = host.updates(); updates != nullptr && method.startsWith ("update."))
        if (auto reply = dispatchUpdateCommand (host, *updates, method))
            return *reply;

    if (auto* meters = host.meters(); meters != nullptr && method.startsWith ("metering."))
        if (auto reply = dispatchMeteringCommand (*meters, method, params))
            return *reply;

    if (auto* calibrator = host.latencyCalibrator(); calibrator != nullptr && method.startsWith ("latency."))
        if (auto reply = dispatchLatencyCommand (*calibrator, method, params))
            return *reply;

    // Asked before the regions family because it needs neither the region manager nor the engine.
    // Without a job runner the name goes on to that family like any other.
    if (method == "regions.cancelJob")
        if (auto* jobs = host.regionJobs())
            return jobs->cancelJobReply (params);

    if (method.startsWith ("plugins."))
        if (auto reply = host.dispatchPluginCommand (method, params))
            return *reply;

    if (auto* regions = host.regionManager(); regions != nullptr && method.startsWith ("clips."))
        if (auto reply = dispatchClipCommand (*regions, method, params))
            return *reply;

    // Needs both the region manager and the engine; if either is missing, the call drops to the
    // table and is answered as an unknown regions method.
    if (auto* regions = host.regionManager(); regions != nullptr && engine != nullptr && method.startsWith ("regions."))
        if (auto reply = dispatchRegionCommand (*regions, *engine, host, snapshots, method, params))
            return *reply;

    // Has to stay behind the family handlers above: it answers any name with a listed prefix, so a
    // handler for such a family placed after it would never be asked.
    for (const auto& family : families)
        if (method.startsWith (family.prefix))
            return unknownIn (family.unknownName, method);

    if (auto diagnostics = dispatchDiagnosticsCommand (method, params))
        return *diagnostics;

    if (method == "openExternalUrl")
    {
        // An empty address is dropped without a log line. For a refused one the log says so but
        // leaves out the address itself.
        const auto url = p.text ("url");
        if (url.isNotEmpty())
        {
            if (desktop::isOpenableExternalUrl (url))
                host.openExternalUrl (url);
            else
                std::cout << "[Quillmoor][ui] refused to open a link that is not an http(s) address" << std::endl;
        }
        // The answer is void whether the link was opened, refused or empty, so the page cannot
        // tell these apart from the reply.
        return {};
    }

    // Called on the class and not on an instance, so the page gets its answer even when there is
    // no engine.
    if (method == "getCapabilities")
        return EngineManager::getCapabilities (servesCommand);

    if (engine != nullptr)
        if (auto answer = dispatchEngineCommand (*engine, method))
            return *answer;

    return "error: unknown method: " + method;
}

std::optional<juce::var> CommandDispatcher::dispatchClipboardCommand (const juce::String& method, const juce::var& params)
{
    if (method == "clipboard.getText")
        return object ({ { "text", host.clipboardText() } });

    if (method == "clipboard.setText")
    {
        host.copyTextToClipboard (RequestParams (params).text ("text"));
        return juce::var (true);
    }

    return std::nullopt;
}

// Verbs that carry data or can fail return from their own branch. The others act on the host and
// fall through to the shared true at the end, so a new verb without a return also answers true. An
// unknown verb gives nullopt, and the caller goes on searching.
std::optional<juce::var> CommandDispatcher::dispatchAppCommand (const juce::String& method, const juce::var& params, const juce::String& source)
{
    if (! method.startsWith ("app."))
        return std::nullopt;

    // Drops the four characters of the prefix, so app.log is compared as log.
    const auto verb = method.substring (4);
    const RequestParams p { params };
    const auto text = [&p] (const char* name) { return p.text (name); };

    if (verb == "toggleFullscreen")
        return object ({ { "fullscreen", host.toggleFullscreen() } });

    if (verb == "beginWindowDrag")
        host.beginWindowDrag();
    else if (verb == "beginWindowResize")
        host.beginWindowResize();
    else if (verb == "minimizeWindow")
        host.minimiseWindow();
    else if (verb == "maximizeWindow")
        host.toggleMaximize();
    else if (verb == "enterDaw")
    {
        host.enterDaw();
        if (engine != nullptr)
            engine->openLaunchDeviceForSessionOpen();
    }
    else if (verb == "frontendReady")
    {
        // The meter publisher is reset and the engine's graph hold is ended before the host hears
        // that the page is ready, so the host's own follow-up runs with both already done.
        host.resetMeterFramePublisher();
        if (engine != nullptr)
            engine->endHydrationGraphHold ("frontend ready", true);
        host.frontendReady();
    }
    else if (verb == "setSplashStatus")
    {
        // The note's text is put together only while the profiler is active; the splash status
        // below is set either way.
        if (auto& profiler = PerformanceProfiler::instance(); profiler.isActive())
            profiler.note ("frontend boot status: " + text ("message"));

        host.setSplashStatus (text ("message"));
    }
    else if (verb == "enterPicker")
    {
        // A load being restored is let go first; it then ends as cancelled.
        if (auto* session = host.sessionControl())
            session->releaseHydrationRun();
        // The session's audio devices are closed after the run is released and before the host
        // switches to the picker.
        if (engine != nullptr)
            engine->closeSessionAudioDevices();
        host.enterPicker();
    }
    else if (verb == "getResourceProviderRoot")
        return object ({ { "url", host.resourceProviderRoot() } });
    else if (verb == "getStartupProjectPath")
        return object ({ { "path", host.takeStartupProjectPath() } });
    else if (verb == "takeStartupNotices")
        return host.takeStartupNotices();
    else if (verb == "getPlatformInfo")
        return object ({ { "os", "linux" }, { "arch", machineArchitecture() }, { "launchId", launchId() } });
    else if (verb == "closeWindow")
        host.closeWindow();
    else if (verb == "confirmQuit")
        host.confirmQuit();
    else if (verb == "cancelQuit")
        host.cancelQuit();
    else if (verb == "shutdownUiReady")
        host.acknowledgeShutdownUiReady();
    else if (verb == "mirrorLocalStorage")
    {
        // An empty source stands for the main window. Any other window is turned away here, before
        // its values could reach the mirror.
        if (source.isNotEmpty())
            return bridge::bridgeError ("UNSUPPORTED", "Only the main window mirrors its storage");

        // Only the two members the mirror takes are handed on.
        if (! host.mirrorLocalStorage (object ({ { "replace", p.value ("replace") }, { "set", p.value ("set") } })))
            return bridge::bridgeError ("VALIDATION", "replace or set must be an object of strings");
    }
    else if (verb == "log")
        std::cout << "[Quillmoor][ui] " << escapedForOneLine (text ("message").toStdString()) << std::endl;
    else if (verb == "setNativeBackground")
    {
        // A colour that reads as 0 leaves the present background alone, and the command still
        // answers true.
        if (const auto colour = parseBackgroundColour (text ("color")); colour != 0)
            host.setNativeBackground (colour);
    }
    else if (verb == "requestWindowChromeState")
        host.pushWindowChromeStateIfChanged (true);
    else if (verb == "setInAppOverlays")
        host.setInAppOverlays (params);
    else if (verb == "setDocumentEdited")
        host.setDocumentEdited (p.flag ("edited"));
    else if (verb == "setMenuModel")
        host.setMenuModel (p.value ("menus")); // what does not parse is skipped
    else
        return std::nullopt;

    return juce::var (true);
}

// Picks the methods whose reply goes to the snapshot store whatever its size. Whole families are
// matched by prefix with a few exceptions, and single methods come from the set below. For
// example, tracks.create is stored even when short, while tracks.delete is stored only if its text
// reaches the inline limit.
bool CommandDispatcher::alwaysSnapshotsReply (const juce::String& method)
{
    if (method.startsWith ("tracks."))
        return method != "tracks.delete";

    // A batch's answer is a few bytes unless it names many refusals.
    if (method.startsWith ("regions."))
        return method != "regions.delete" && method != "regions.createBatch";

    if (method.startsWith ("automation."))
        return true;

    // Built once, on the first call that gets this far, and only read afterwards. Names are
    // compared exactly, so a method renamed elsewhere has to be renamed here too or it falls back
    // to the size rule.
    static const std::set<juce::String> listMethods {
        "clips.getAll", "markers.getAll", "buses.getAll", "sends.getAll", "inserts.getAll", "inserts.getById", "inserts.setBypass",
        "inserts.setParameter", "inserts.move", "inserts.transfer", "inserts.refreshProcessors", "plugins.getScanned",
        "plugins.getBlocked", "plugins.getInstantiationBlocked", "plugins.getRescanDebugLogs", "metering.getLevels", "fs.listDir",
        "fs.readFile", "fs.readFileBase64", "diagnostics.getQueuedReports", "diagnostics.getQueuedReport", "diagnostics.enqueueReport",
        "quillmoorFx.getChain", "quillmoorFx.setChain", "quillmoorFx.getChat", "quillmoorFx.setChat",
    };
    return listMethods.count (method) > 0;
}

juce::var CommandDispatcher::prepareBridgeResult (const juce::String& method, const juce::var& result)
{
    // A handler may have stored its own reply already. Storing it again would give the page a
    // reference to a reference instead of the data.
    if (bridge::isSnapshotReference (result))
        return result;

    // The text that is measured is also the text that is stored. The size counts UTF-8 bytes, not
    // characters, so an é counts as two. A reply of exactly the limit is stored, and one byte less
    // stays inline.
    const auto text = json::toString (result, json::Layout::multiLine);
    if (alwaysSnapshotsReply (method) || text.getNumBytesAsUTF8() >= inlineReplyLimitBytes)
        return snapshots.store (text);

    // A small reply goes back as the original value, not as the text made for measuring it.
    return result;
}

} // namespace commands
} // namespace quillmoor
