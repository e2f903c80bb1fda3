#pragma once

#include "foundation/Clock.h"
#include "pluginscan/MeasurementMarker.h"

#include <juce_events/juce_events.h>

#include <cstdint>

namespace quillmoor::measurementguard
{
inline constexpr const char* markerFileName = "plugin-measurement-pedal.json";
inline constexpr const char* blocklistFileName = "plugin-measurement-blocklist.json";

/** Keeps offline loudness and spectrum measurements from crashing the program twice with
    the same plug-in.

    While the measurement renderer loads, runs or tears down external plug-ins it keeps a
    marker file that names them (and the one being handled right now). A marker still on
    disk at the next start means the previous run died during a measurement: the plug-ins
    it blames go onto the measurement blocklist, and the user gets a start-up notice. The
    plug-ins still play in the session; only measurements refuse them.

    One guard per application, owned by the main window. Message thread only: there is no
    lock, and every operation asserts the thread. */
class MeasurementPluginGuard
{
public:
    /** Loads the blocklist from `folder` when it is there. The grace delay is measured on
        `clock`. */
    explicit MeasurementPluginGuard (juce::File folder, const Clock& clock = Clock::system());
    ~MeasurementPluginGuard();

    //==============================================================================
    /** Start-up: turns a marker left by a crashed run into blocklist entries and a notice,
        and deletes the marker. Runs once, before the crash handler is installed. */
    void evaluateLeftoverMarker();

    /** Pending start-up notices ({"code", "title", "message"}); taking them empties the list. */
    juce::Array<juce::var> takeStartupNotices();

    /** Removes every blocked entry with exactly this identifier; saves when one went. */
    void unblock (const juce::String& identifier);

    /** The measurement blocklist, in the order plug-ins were added. */
    const std::vector<PluginEntry>& getBlocked() const;

    //==============================================================================
    // The marker, driven by the measurement renderer.

    /** A whole-list marker for `plugins`, phase "load". Creates the folder. */
    void writeMarker (std::vector<PluginEntry> plugins);

    /** The plug-ins later markers name, without writing one. Creates the folder. */
    void setMarkerPlugins (std::vector<PluginEntry> plugins);

    /** A per-plug-in marker for `plugins` with no plug-in loading yet, phase "load". */
    void beginPerPluginMarker (std::vector<PluginEntry> plugins);

    /** Rewrites the marker from the current plug-ins: per-plug-in or whole-list mode, the
        plug-in being handled (if any) and the phase. Disarms a pending grace clear. */
    void writeMarkerFile (bool perPlugin, std::optional<PluginEntry> loading, const juce::String& phase);

    /** Deletes the marker and forgets the current plug-ins. Disarms a pending grace clear. */
    void clearMarker();

    /** After a teardown: writes the "grace" marker and clears it `delayMs` later (on the
        guard's clock, looked at by a message-thread timer), unless a marker was written or
        cleared meanwhile or the guard is gone. At once when `delayMs` is not positive. */
    void armGracePhase (int delayMs);

    /** Ends the grace delay when the clock has passed it. The guard's timer calls it;
        tests may call it after moving the clock. */
    void checkGraceDeadline();

    /** The end of the grace delay for the phase armed at `armedGeneration`. */
    static void graceDelayElapsed (juce::WeakReference<MeasurementPluginGuard> guard, std::int64_t armedGeneration);

    /** Shutdown or renderer teardown: clears the marker when an armed grace phase is still current. */
    void clearIfGraceStillArmed();

    /** Counts marker writes and clears; a grace clear only runs for the count it was armed at. */
    std::int64_t getGeneration() const;
    std::int64_t getGraceGeneration() const;
    bool isGraceArmed() const;

    /** The two files in the guard's folder. */
    juce::File getMarkerFile() const { return directory.getChildFile (markerFileName); }
    juce::File getBlocklistFile() const { return directory.getChildFile (blocklistFileName); }

private:
    void saveBlocklist();
    void loadBlocklist();

    struct GraceTimer final : juce::Timer
    {
        explicit GraceTimer (MeasurementPluginGuard& g) : guard (g) {}
        void timerCallback() override { guard.checkGraceDeadline(); }
        MeasurementPluginGuard& guard;
    };

    const juce::File directory;
    const Clock& clock;
    GraceTimer graceTimer { *this };
    std::optional<std::int64_t> graceDeadlineMs;
    std::vector<PluginEntry> blocked;
    juce::Array<juce::var> notices;
    std::vector<PluginEntry> current;
    std::int64_t generation = 0;
    std::int64_t graceGeneration = 0;
    bool graceArmed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MeasurementPluginGuard)
    JUCE_DECLARE_NON_COPYABLE (MeasurementPluginGuard)
};

/** The notice text for the plug-ins a leftover marker blamed. */
juce::String crashNoticeMessage (const std::vector<PluginEntry>& blamed);
} // namespace quillmoor::measurementguard
