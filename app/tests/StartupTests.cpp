// The start-up's waits on a hand-moved clock, the splash's scan wait and status rules,
// and the audio dropout reporting hooks.
#include "app/AudioDropoutReporting.h"
#include "app/SplashScanWait.h"
#include "app/SplashWindow.h"
#include "app/StartupWaits.h"

#include "devices/AudioDropoutMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace
{
using quillmoor::ManualClock;
namespace startup = quillmoor::startup;

/** A device type whose scans take `scanMs` on the test's clock; a blocked one waits in its
    scan until released. */
class TimedDeviceType final : public juce::AudioIODeviceType
{
public:
    // Without a release flag the scan never blocks. The clock and the flag are not owned and must
    // outlive this object.
    TimedDeviceType (const juce::String& name, ManualClock& c, int ms, std::atomic<bool>* releaseFlag = nullptr)
        : juce::AudioIODeviceType (name), clock (c), scanMs (ms), release (releaseFlag) {}

    // Blocks in real time but takes its duration from the test's clock, so a measured scan time is
    // exactly `scanMs`, however slow the machine is.
    void scanForDevices() override
    {
        // Counted on entry, so a blocked scan is included.
        ++scans;
        while (release != nullptr && ! release->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        clock.advance (scanMs);
    }

    // The type offers no devices at all: these tests are about the scans, not about opening
    // anything.
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }

    // Atomic because the scan runs on the worker thread while the test reads from its own.
    std::atomic<int> scans { 0 };

private:
    ManualClock& clock;
    const int scanMs;
    std::atomic<bool>* release;
};

} // namespace

// Two scans per type are expected: the device manager scans its types by itself when they are
// first asked for, and the pre-scan then scans each one with its time measured.
TEST (AudioDevicePreScan, ScansEveryTypeAfterTheManagersOwnFirstScanAndWritesOneLinePerType)
{
    ManualClock clock;
    juce::AudioDeviceManager devices;
    auto alsa = std::make_unique<TimedDeviceType> ("ALSA", clock, 7);
    auto jack = std::make_unique<TimedDeviceType> ("JACK", clock, 3);
    // The manager takes ownership in the next lines, so the plain pointers are taken first. They
    // stay valid as long as `devices` lives.
    auto *alsaType = alsa.get(), *jackType = jack.get();
    devices.addAudioDeviceType (std::move (alsa));
    devices.addAudioDeviceType (std::move (jack));

    std::ostringstream out, err;
    // This pump lets real time pass but leaves the clock alone. The scans are then the sole source
    // of clock time, which is why the lines below can expect exactly 7 and 3 ms.
    startup::runAudioDevicePreScan (devices, clock, [] (int) { std::this_thread::sleep_for (std::chrono::milliseconds (1)); return true; },
                                    { out, err });

    EXPECT_EQ (alsaType->scans.load(), 2);
    EXPECT_EQ (jackType->scans.load(), 2);
    // The whole output is compared, so the lines must follow the order in which the types were
    // added.
    EXPECT_EQ (out.str(), "[Quillmoor][lifecycle] audio device scan starting (worker thread)\n"
                          "[Quillmoor][startup] scanned 'ALSA' devices in 7ms\n"
                          "[Quillmoor][startup] scanned 'JACK' devices in 3ms\n");
    EXPECT_EQ (err.str(), "");
}

// The scan is stuck for 31 s of clock time. Warnings are due at 15 and 30 s, the next would come
// at 45 s, and the wait must still end normally once the scan is released.
TEST (AudioDevicePreScan, AWedgedTypeGetsAWarningEvery15SecondsAndNoTimeLimit)
{
    ManualClock clock;
    // Set by the pump and read by the scan on the worker thread, hence atomic. Declared before
    // `devices`, whose type keeps a pointer to it.
    std::atomic<bool> release { false };
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (std::make_unique<TimedDeviceType> ("Slow", clock, 0, &release));

    // The enumeration hangs until 31 s have passed on the test's clock; after that the clock
    // stands still until the worker has noticed, however late it is scheduled.
    const auto start = clock.steadyMillis();
    auto pump = [&] (int milliseconds)
    {
        // From here on just real time passes. If the clock still moved, a worker that is scheduled
        // late could bring a third warning.
        if (release)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return true;
        }

        clock.advance (milliseconds);
        if (clock.steadyMillis() - start >= 31000)
            release = true;
        return true;
    };

    std::ostringstream out, err;
    const auto waited = startup::runAudioDevicePreScan (devices, clock, pump, { out, err });

    // A lower bound, because the clock moves in slices and may step past 31000.
    EXPECT_GE (waited, 31000);
    EXPECT_EQ (err.str(), "[Quillmoor][lifecycle] WARNING: audio device pre-scan still running after 15s (worker wedged in device enumeration?)\n"
                          "[Quillmoor][lifecycle] WARNING: audio device pre-scan still running after 30s (worker wedged in device enumeration?)\n");
}

// The conditions are asked before the first slice is pumped, so a page that is ready at once costs
// 0 ms. A quit ends the wait early without counting as a timeout.
TEST (FrontendWait, EndsWhenThePageIsReadyOrAQuitComesAndGivesUpAfter15Seconds)
{
    struct Case
    {
        const char* what;
        // Counted in pump calls rather than ms, which ties each row to a definite pass of the
        // wait.
        int readyAfterSlices; // -1: never
        int quitAfterSlices;  // -1: never
        std::int64_t waitedMs;
        bool timedOut;
    };

    // The wait pumps in slices of 16 ms: three slices give 48 and two give 32. The limit of 15000
    // is no multiple of 16; 937 slices reach 14992, so the wait ends after 938, at 15008.
    for (const auto& c : { Case { "ready at the first check", 0, -1, 0, false },
                           Case { "ready after three slices", 3, -1, 48, false },
                           Case { "quit after two slices", -1, 2, 32, false },
                           Case { "never ready", -1, -1, 15008, true } })
    {
        SCOPED_TRACE (c.what);
        ManualClock clock;
        int slices = 0;
        auto pump = [&] (int milliseconds)
        {
            ++slices;
            clock.advance (milliseconds);
            return true;
        };

        std::ostringstream out, err;
        const auto result = startup::waitForFrontend (
            clock, [&] { return c.readyAfterSlices >= 0 && slices >= c.readyAfterSlices; },
            [&] { return c.quitAfterSlices >= 0 && slices >= c.quitAfterSlices; }, pump, { out, err });

        EXPECT_EQ (result.waitedMs, c.waitedMs);
        EXPECT_EQ (result.timedOut, c.timedOut);
        EXPECT_EQ (err.str(), c.timedOut ? "[Quillmoor][lifecycle] WARNING: frontend did not report ready within 15s; showing the window anyway\n" : "");
        // The closing line is written however the wait ended. Just the end of the output is
        // compared, so earlier lines are left open.
        EXPECT_TRUE (juce::String (out.str()).endsWith ("frontend wait finished after " + juce::String (c.waitedMs) + "ms\n")) << out.str();
    }
}

// The outcome is 0 when the scan ended, 1 when the user chose to continue in the background, and 2
// for a quit.
TEST (SplashScanWait, WaitsForTheScanOffersToContinueAfter5SecondsAndLetsAQuitWin)
{
    // A time in ms that no row comes near.
    constexpr double never = 1.0e12;
    struct Case
    {
        const char* what;
        double scanEndsAt, quitAt, continueAt;
        int outcome;
        bool offered;
        double elapsedMs;
    };

    // The pump moves the clock by 30 ms, so the passes fall at 0, 30, 60, ... ms.
    for (const auto& c : { Case { "the scan ends before the offer", 1000, never, 0, 0, false, 1020 },
                           Case { "continue pressed early counts a pass after the offer", never, never, 0, 1, true, 5040 },
                           Case { "continue pressed later", never, never, 7000, 1, true, 7020 },
                           Case { "quit and continue seen in one pass: quit wins", never, 5040, 0, 2, true, 5040 },
                           Case { "quit before the offer", never, 100, never, 2, false, 120 } })
    {
        SCOPED_TRACE (c.what);
        double now = 0;
        bool offered = false;
        // Counts how often the wait asks for the button before it has offered it. This must stay
        // 0, since nothing can have been pressed by then.
        int continueChecksBeforeOffer = 0;

        quillmoor::SplashScanWait::Hooks hooks;
        hooks.now = [&] { return now; };
        hooks.scanRunning = [&] { return now < c.scanEndsAt; };
        hooks.quitRequested = [&] { return now >= c.quitAt; };
        hooks.continueRequested = [&]
        {
            continueChecksBeforeOffer += offered ? 0 : 1;
            return now >= c.continueAt;
        };
        hooks.offerContinue = [&]
        {
            // The offer may come once per wait, and not before 5 s.
            EXPECT_FALSE (offered) << "offered twice";
            EXPECT_GE (now, 5000.0);
            offered = true;
        };
        // Time moves nowhere else, so the hooks called within one pass all see the same moment.
        // That lets a quit and a press fall together.
        hooks.pump = [&] { now += 30; };

        // Starts at a value that no wait can give, so a run that leaves it unset fails the
        // comparison below.
        double elapsed = -1;
        EXPECT_EQ (quillmoor::SplashScanWait::run (hooks, elapsed), c.outcome);
        EXPECT_EQ (offered, c.offered);
        EXPECT_EQ (elapsed, c.elapsedMs);
        EXPECT_EQ (continueChecksBeforeOffer, 0);
    }
}

// `setStatus` is held back while a scan status is active, whereas `showScanProgress` goes through
// at once.
TEST (Splash, StatusDropsTrailingFullStopsAndHoldsTextsBackDuringTheScanStatus)
{
    quillmoor::SplashComponent splash;
    // The initial text keeps its full stops; they are dropped from texts that are set later.
    EXPECT_EQ (splash.getStatus(), "Starting audio engine...");

    splash.setStatus ("Opening Quillmoor Pro...");
    EXPECT_EQ (splash.getStatus(), "Opening Quillmoor Pro");

    // A scan status without later texts keeps the scan's text.
    splash.beginScanStatus ("Scanning plugins...");
    // Nothing was waiting, so there is no text to go back to.
    splash.endScanStatus();
    EXPECT_EQ (splash.getStatus(), "Scanning plugins");

    // Texts given during the scan status wait; the last one shows at its end.
    splash.beginScanStatus ("Scanning plugins...");
    // This text is never seen: the next one replaces it while both are held back.
    splash.setStatus ("Preparing plugin windows...");
    splash.setStatus ("Opening Quillmoor Pro.");
    splash.showScanProgress ("Scanning plugins (2/9): Reverb..");
    EXPECT_EQ (splash.getStatus(), "Scanning plugins (2/9): Reverb");
    splash.endScanStatus();
    EXPECT_EQ (splash.getStatus(), "Opening Quillmoor Pro");
}

// A key press or click does not call the callback directly. It goes through the message queue, so
// the loop has to run before the count is read.
TEST (Splash, TheContinueButtonAnswersSpaceAndReturnOnceAndNothingElse)
{
    quillmoor::SplashWindow window;
    window.setSize (quillmoor::SplashWindow::width, quillmoor::SplashWindow::height);
    int continues = 0;
    window.continueCallback = [&] { ++continues; };

    auto& content = window.getContent();
    auto& button = content.getContinueButton();
    // Hidden until the offer, so the splash shows no choice while a scan may still end soon.
    EXPECT_FALSE (button.isVisible());
    content.offerContinue();
    EXPECT_TRUE (button.isVisible());

    // An unused key must be reported as not handled.
    EXPECT_FALSE (button.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (button.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // Delivers the click that the key press has queued.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (continues, 1);
    // The button disables itself on the first click, which is what keeps a second press from
    // continuing twice.
    EXPECT_FALSE (button.isEnabled());

    // Disabled after the first click: keys are no longer used and clicks do nothing.
    EXPECT_FALSE (button.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    button.triggerClick();
    // The loop runs again so that a click which did get through would be counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (continues, 1);
}

// The monitor is one instance for the process, so the sink stays installed after this test. Just
// its presence is checked; no report is sent.
TEST (AudioDropoutReporting, InstallsTheReportGateAndSender)
{
    quillmoor::installAudioDropoutReporting();
    EXPECT_TRUE (quillmoor::AudioDropoutMonitor::instance().hasReportSink());
}
