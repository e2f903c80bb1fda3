// The queue that runs device changes one at a time, the run of one change (now, after a
// settle delay, or after the microphone question), the asynchronous session open and the
// session's close.
#include "engine/EngineManager.h"

#include "devices/AudioDropoutMonitor.h"
#include "diagnostics/ProgramLog.h"
#include "engine/SessionDeviceNames.h"

namespace quillmoor
{
namespace
{
// The two kinds of failure differ in "cancelled": true when the session changed or closed under
// the request, false when recording forbids it. The var holds the new object by reference count,
// so nobody deletes it by hand.
juce::var failedPrepareResult (const juce::String& error, bool cancelled)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("success", false);
    result->setProperty ("cancelled", cancelled);
    result->setProperty ("error", error);
    return juce::var (result);
}

juce::var shuttingDownResult()
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("success", false);
    result->setProperty ("error", "The application is shutting down.");
    return juce::var (result);
}

const juce::String sessionClosedText = juce::String ("The session was closed") + " before its audio devices opened.";
} // namespace

//==============================================================================
// Queueing

void EngineManager::runDeviceActionAsync (const juce::String& kind, const juce::String& input, const juce::String& output, double rate,
                                          std::function<std::optional<DeviceCreationPlan>()> buildPlan, std::function<juce::var()> action,
                                          DeviceActionReply reply, DeviceActionOptions requestOptions)
{
    // Tries in turn to answer, start, merge or queue the request. The reply can run before this
    // call returns (at shutdown, or when the action needs no wait) or much later from the queue,
    // so a caller must cope with both.
    SessionPrepareRequest request;
    request.kind = kind;
    request.inputDevice = input;
    request.outputDevice = output;
    request.sampleRate = juce::jmax (0.0, rate);
    request.buildPlan = std::move (buildPlan);
    request.action = std::move (action);
    request.options = std::move (requestOptions);
    // refusalFor compares this with the current generation at the start and again when applying: a
    // sameSessionOnly change queued at generation 5 is refused once the generation is 6.
    request.queuedEditGeneration = editGeneration;
    request.replies.push_back (std::move (reply));

    if (shuttingDown)
    {
        if (request.replies.front())
            request.replies.front() (shuttingDownResult());
        return;
    }

    // Comes before the ticket tests, so that a hold whose owner is gone neither blocks this
    // request nor accepts its ticket.
    dropHoldIfHolderGone();

    // A ticket from a hold that has ended counts as none: with hold 4 current, a request carrying
    // 3 goes on with 0 and waits among the ordinary ones.
    if (request.options.holdTicket != 0 && request.options.holdTicket != deviceActionHoldTicket)
        request.options.holdTicket = 0;

    // The holder's request passes the waiting ones. If it can't start now it goes to the front,
    // because runQueuedSessionPrepare looks at the front entry alone; behind an ordinary request
    // it would be stuck until the hold ended.
    if (request.options.holdTicket != 0)
    {
        if (! activeSessionPrepare && deviceRepliesInProgress == 0)
            startSessionPrepare (std::move (request));
        else
            queuedSessionPrepares.push_front (std::move (request));

        runQueuedSessionPrepare();
        return;
    }

    if (! activeSessionPrepare && queuedSessionPrepares.empty())
    {
        // Having nothing active or waiting isn't enough to start: a hold, or a reply still being
        // delivered, also sends the request on to the queue below.
        if (deviceActionHoldTicket == 0 && deviceRepliesInProgress < 1)
        {
            startSessionPrepare (std::move (request));
            runQueuedSessionPrepare();
            return;
        }
    }
    else
    {
        // An identical request already waiting (or running) answers this caller too.
        auto& other = queuedSessionPrepares.empty() ? *activeSessionPrepare : queuedSessionPrepares.back();
        // The comparison is with the last waiting request, or the running one if none waits, so a
        // merge doesn't jump over a different change: with A running and B waiting, a second A is
        // queued after B. Rates less than 1 Hz apart count as equal. Just the reply is taken over;
        // the action that runs is the earlier request's.
        if (other.kind == request.kind && other.inputDevice == request.inputDevice && other.outputDevice == request.outputDevice
            && std::abs (other.sampleRate - request.sampleRate) < 1.0)
        {
            other.replies.push_back (std::move (request.replies.front()));
            return;
        }
    }

    logLine ("[session-audio] Another device action is in flight; " + kind + " '" + input + "' / '" + output + "' runs after it");
    queuedSessionPrepares.push_back (std::move (request));
    runQueuedSessionPrepare();
}

void EngineManager::dropHoldIfHolderGone()
{
    if (deviceActionHoldTicket != 0 && deviceActionHoldAlive && ! deviceActionHoldAlive())
    {
        deviceActionHoldTicket = 0;
        deviceActionHoldAlive = nullptr;
    }
}

void EngineManager::runQueuedSessionPrepare()
{
    // Loops because a request that needs no wait finishes inside startSessionPrepare and leaves
    // nothing active, while one that settles or asks for the microphone ends the loop. A call made
    // from within a reply returns at once, as deviceRepliesInProgress isn't 0 then.
    while (! activeSessionPrepare && ! queuedSessionPrepares.empty() && ! shuttingDown && deviceRepliesInProgress == 0)
    {
        dropHoldIfHolderGone();

        if (deviceActionHoldTicket != 0 && queuedSessionPrepares.front().options.holdTicket != deviceActionHoldTicket)
            return; // everything waits for the holder's next action or the end of the hold

        // Taken out of the queue before it starts, since its replies may add to the queue or close
        // the session.
        auto request = std::move (queuedSessionPrepares.front());
        queuedSessionPrepares.pop_front();
        startSessionPrepare (std::move (request));
    }
}

int EngineManager::takeDeviceActionHold (std::function<bool()> alive)
{
    // A new hold replaces the one before, whose ticket then matches nothing: its later release
    // does nothing and its requests wait like ordinary ones. 0 stands for no hold.
    deviceActionHoldTicket = ++lastDeviceActionHoldTicket;
    deviceActionHoldAlive = std::move (alive);
    return deviceActionHoldTicket;
}

void EngineManager::releaseDeviceActions (int ticket)
{
    if (ticket == 0 || ticket != deviceActionHoldTicket)
        return;

    deviceActionHoldAlive = nullptr;
    deviceActionHoldTicket = 0;
    // Needs the hold cleared first, or it would stop again at the first request without the
    // ticket.
    runQueuedSessionPrepare();
}

//==============================================================================
// Refusal and carrying out

std::optional<juce::var> EngineManager::refusalFor (const SessionPrepareRequest& request)
{
    // Asked when a request starts and again just before its action runs, because the session can
    // change or recording can begin during a settle or a microphone question. An empty result lets
    // the action go on.
    if (request.options.sameSessionOnly && editGeneration != request.queuedEditGeneration)
        return failedPrepareResult ("The session changed before this audio device change was applied.", true);

    // Even while recording, a change goes through when no device is open or when the stall
    // handling has given up on the input, since there is no working device left to protect.
    auto& devices = getAudioDeviceManager();
    if (! request.options.refusesWhileRecording || edit == nullptr || ! edit->getTransport().isRecording()
        || ! request.options.refusesWhileRecording() || devices.getCurrentAudioDevice() == nullptr || inputHealth.stalls.gaveUp)
        return std::nullopt;

    // A device that vanished may be replaced while recording.
    const auto setup = devices.getAudioDeviceSetup();
    if (auto* type = currentDeviceType())
        if ((setup.inputDeviceName.isNotEmpty() && ! type->getDeviceNames (true).contains (setup.inputDeviceName))
            || (setup.outputDeviceName.isNotEmpty() && ! type->getDeviceNames (false).contains (setup.outputDeviceName)))
            return std::nullopt;

    return failedPrepareResult ("Stop recording before changing the audio device.", false);
}

juce::var EngineManager::applyDeviceAction (SessionPrepareRequest& request)
{
    if (auto refusal = refusalFor (request))
    {
        logLine ("[session-audio] Device action " + request.kind + " not applied: " + refusal->getProperty ("error", {}).toString());
        return *refusal;
    }

    // A session-scoped request isn't diverted here, as it is the kind that opens the session's
    // devices.
    if (! request.options.sessionScoped && request.options.applyWithoutSession && sessionAudioDeferred)
    {
        logLine ("[session-audio] Device action " + request.kind + " with no session audio open: kept for the next open, nothing opened");
        return request.options.applyWithoutSession();
    }

    return request.action ? request.action() : juce::var();
}

void EngineManager::replyAll (SessionPrepareRequest& request, const juce::var& value)
{
    // A counter and not a flag, because a reply may close the session and so deliver further
    // replies inside this loop. Requests made by a reply are queued meanwhile; nothing here starts
    // them, so the caller has to run the queue afterwards.
    ++deviceRepliesInProgress;

    for (auto& reply : request.replies)
        if (reply)
            reply (value);

    --deviceRepliesInProgress;
}

void EngineManager::finishNow (SessionPrepareRequest& request)
{
    const auto value = applyDeviceAction (request);
    replyAll (request, value);
}

//==============================================================================
// One run

std::shared_ptr<EngineManager::SessionPrepareToken> EngineManager::prepareToken()
{
    if (sessionPrepareToken == nullptr)
    {
        // The settle timer and the microphone answer hold this token instead of the manager.
        // abandonSessionAudioPrepares sets its owner to null, so a late callback finds nobody to
        // call.
        sessionPrepareToken = std::make_shared<SessionPrepareToken>();
        sessionPrepareToken->owner = this;
    }

    return sessionPrepareToken;
}

void EngineManager::startSessionPrepare (SessionPrepareRequest request)
{
    // These cases open nothing, so they finish at once, without building a plan or asking for the
    // microphone.
    if (refusalFor (request) || (! request.options.sessionScoped && request.options.applyWithoutSession && sessionAudioDeferred))
    {
        finishNow (request);
        return;
    }

    request.startedMs = juce::Time::getMillisecondCounterHiRes();
    auto plan = request.buildPlan ? request.buildPlan() : std::nullopt;

    const bool accessUndecided = inputHealth.microphoneAccessQuery
                                 && inputHealth.microphoneAccessQuery() == AudioInputHealth::MicrophoneAccess::notDetermined;

    if (plan && plan->settleBeforeOpen && ! accessUndecided)
    {
        settleThenApply (std::move (request), std::move (*plan));
        return;
    }

    // The question is put only for a request that will open an input; others go straight on and
    // leave the access undecided.
    if (inputHealth.microphoneAccessQuery && inputHealth.microphoneAccessRequest && accessUndecided && willOpenAnInput (request))
    {
        askMicrophoneThenOpen (std::move (request));
        return;
    }

    finishNow (request);
}

bool EngineManager::willOpenAnInput (const SessionPrepareRequest& request)
{
    if (request.kind == "session" || request.kind == "preferredInput")
    {
        auto* type = findSessionAudioDeviceType();
        return type != nullptr && resolveSessionDeviceName (*type, type->getDeviceNames (true), request.inputDevice, true).isNotEmpty();
    }

    if (request.kind == "latencyCalibration")
        return false;

    auto& devices = getAudioDeviceManager();
    // For a driverType request, inputDevice carries the name of a driver type. A switch to another
    // type is judged by that type's default input, as the current setup says nothing about it; an
    // unknown type name gives false.
    if (request.kind == "driverType" && request.inputDevice.isNotEmpty() && request.inputDevice != devices.getCurrentAudioDeviceType())
    {
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == request.inputDevice)
                return type->getDefaultDeviceIndex (true) >= 0 && type->getDeviceNames (true).size() > 0;

        return false;
    }

    return devices.getAudioDeviceSetup().inputDeviceName.isNotEmpty();
}

void EngineManager::finishActiveRun (int ticket)
{
    // The ticket tells whether the run that set the timer or put the question is still the active
    // one: if run 7 was cancelled and run 8 has begun, the late callback of 7 applies nothing.
    if (activeSessionPrepare && activeSessionPrepare->prepareTicket == ticket)
    {
        auto request = std::move (*activeSessionPrepare);
        // Moving out of an optional leaves it engaged, so it is reset by hand, and before
        // finishNow, so that the action and the replies see no active run.
        activeSessionPrepare.reset();
        finishNow (request);
    }

    runQueuedSessionPrepare();
}

void EngineManager::settleThenApply (SessionPrepareRequest request, DeviceCreationPlan plan)
{
    request.prepareTicket = ++lastPrepareTicket;
    request.startEditGeneration = editGeneration;
    request.deviceLabel = plan.deviceLabel;
    const auto ticket = request.prepareTicket;
    // Made active before beforeCreate and the timer, so that requests arriving during the settle
    // are merged or queued and finishActiveRun finds its ticket.
    activeSessionPrepare = std::move (request);
    auto token = prepareToken();

    if (plan.beforeCreate)
        plan.beforeCreate();

    const auto settleMs = juce::jmax (0, plan.settleMs);
    logLine ("[session-audio] Settling " + juce::String (settleMs) + " ms off the message thread before the '"
             + (plan.type != nullptr ? plan.type->getTypeName() : juce::String()) + "' device opens");

    juce::Timer::callAfterDelay (settleMs, [token, ticket]
    {
        if (auto* owner = token->owner)
            owner->finishActiveRun (ticket);
    });
}

void EngineManager::askMicrophoneThenOpen (SessionPrepareRequest request)
{
    request.prepareTicket = ++lastPrepareTicket;
    request.startEditGeneration = editGeneration;
    if (request.kind == "session")
        midiInputsReady = false;

    const auto ticket = request.prepareTicket;
    logLine ("[session-audio] asking macOS for microphone access before opening '" + request.inputDevice + "' / '" + request.outputDevice
             + "'");
    // Set before the question is put, so that an answer given within the call itself already finds
    // its run.
    activeSessionPrepare = std::move (request);
    waitingForMicrophone = true;

    inputHealth.microphoneAccessRequest ([token = prepareToken(), ticket] (bool granted)
    {
        auto* owner = token->owner;
        if (owner == nullptr)
            return;

        owner->waitingForMicrophone = false;
        logLine (juce::String ("[session-audio] microphone access ") + (granted ? "granted" : "refused")
                 + "; opening the session's audio devices");
        // A refusal goes on to the action as well; the answer itself is only logged here.
        owner->finishActiveRun (ticket);
    });
}

void EngineManager::abandonSessionAudioPrepares()
{
    // Requests dropped by this method get no reply. Clearing the owner silences the timers and
    // answers still under way; the next prepareToken call makes a fresh token.
    if (sessionPrepareToken != nullptr)
    {
        sessionPrepareToken->cancelled = true;
        sessionPrepareToken->owner = nullptr;
        sessionPrepareToken.reset();
    }

    activeSessionPrepare.reset();
    queuedSessionPrepares.clear();
    waitingForMicrophone = false;
}

//==============================================================================
// The session's own open, its close, and the launch-time lookups

void EngineManager::prepareSessionAudioDevicesAsync (const juce::String& input, const juce::String& output, double rate,
                                                     DeviceActionReply reply)
{
    rate = juce::jmax (0.0, rate);

    DeviceActionOptions sessionOptions;
    sessionOptions.sessionScoped = true;

    runDeviceActionAsync (
        "session", input, output, rate,
        [this]() -> std::optional<DeviceCreationPlan>
        {
            // Called for its effect alone: it makes the type list and settles the driver choice
            // before the microphone question. The empty plan means a session open has no settle
            // delay.
            findSessionAudioDeviceType();
            return std::nullopt;
        },
        [this, input, output, rate] { return prepareSessionAudioDevices (input, output, rate); }, std::move (reply),
        std::move (sessionOptions));
}

void EngineManager::closeSessionAudioDevices()
{
    // Cancelled requests are collected first and answered later, because a reply may change the
    // queue that is walked here.
    std::vector<SessionPrepareRequest> cancelled;

    if (activeSessionPrepare && activeSessionPrepare->options.sessionScoped)
    {
        cancelled.push_back (std::move (*activeSessionPrepare));
        activeSessionPrepare.reset();
        waitingForMicrophone = false;
    }

    for (auto it = queuedSessionPrepares.begin(); it != queuedSessionPrepares.end();)
    {
        if (it->options.sessionScoped)
        {
            cancelled.push_back (std::move (*it));
            it = queuedSessionPrepares.erase (it);
        }
        else
        {
            ++it;
        }
    }

    if (! cancelled.empty())
    {
        logLine ("[session-audio] The session was closed; " + juce::String (static_cast<int> (cancelled.size()))
                 + " session-scoped device action(s) cancelled, nothing will be opened for them");

        // A session open asked for by one of these replies only joins the queue, as replies are in
        // progress; it starts from the call at the end, after the old devices are closed.
        for (auto& request : cancelled)
            replyAll (request, failedPrepareResult (sessionClosedText, true));
    }

    sessionAudioDeferred = true;
    inputOpenFallback.reset();

    const bool inputsWereReplaced = ! trackInputUsing.empty();
    trackInputUsing.clear();
    if (inputsWereReplaced && inputUsingChangedCallback)
        inputUsingChangedCallback();

    resetTrackInputNotices();
    bufferSuggestionShown = false;
    AudioDropoutMonitor::instance().noteSessionBoundary();
    // Must come before the close below, because names are kept for an open device only.
    rememberCurrentDriverTypeNames();

    if (sessionAudioOpen)
    {
        // The playback context is let go before the devices it plays through are closed.
        if (edit != nullptr)
            edit->getTransport().freePlaybackContext();

        engine.getDeviceManager().closeDevices();
        getAudioDeviceManager().closeAudioDevice();
        sessionAudioOpen = false;
        midiInputsReady = false;
        sampleRateBlock.reset();
    }

    runQueuedSessionPrepare();
}

juce::var EngineManager::getDeviceSetupReadiness() const
{
    auto& devices = const_cast<EngineManager*> (this)->getAudioDeviceManager();
    const bool hasDevice = devices.getCurrentAudioDevice() != nullptr;

    auto* result = new juce::DynamicObject();
    // audioReady can be true while ready is false: a reopen, for one, clears midiInputsReady
    // although the audio runs again.
    result->setProperty ("ready", midiInputsReady && sessionAudioOpen && hasDevice);
    result->setProperty ("audioReady", sessionAudioOpen && hasDevice);
    result->setProperty ("midiScanComplete", hasMidiInputDevices());
    result->setProperty ("preparing", activeSessionPrepare.has_value());
    return juce::var (result);
}

void EngineManager::openLaunchDeviceForSessionOpen()
{
    // Opens no device: it does the driver type lookup ahead of the session's open, and only when
    // no run, queued request or open session is there. The lookup may still scan and raise the
    // notice about an unavailable driver.
    if (! activeSessionPrepare && queuedSessionPrepares.empty() && ! sessionAudioOpen && sessionAudioDeferred && ! shuttingDown)
        findSessionAudioDeviceType();
}

void EngineManager::prewarmStartupDevice()
{
    findSessionAudioDeviceType();
}
} // namespace quillmoor
