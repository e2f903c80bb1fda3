#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <utility>

namespace quillmoor::testing
{
/** The longest a test waits for the event that proves its result: only a hang reaches it,
    never a slow or loaded machine (five minutes). Speed belongs in benchmarks. */
inline constexpr int hangLimitMs = 5 * 60 * 1000;

/** The temporary home folder this test process runs in (HOME points at it). */
juce::File testHome();

/** The checkout the tests were built from, for reference files and scripts kept beside
    the tests: $QUILLMOOR_SOURCE_DIR when set, otherwise the source folder
    recorded in the build folder's CMakeCache.txt. Looked up at run time rather than
    compiled in, so that a checkout in another folder reuses the compiler cache. */
juce::File sourceFolder();

/** The build folder this test executable belongs to: test programs live in its tests/,
    the application in its bin/. */
juce::File buildFolder();

/** A helper program built with the tests, by its target name ("qm_pluginfault_victim"):
    the file of that name in the build folder's tests/. */
juce::File testProgram (const juce::String& targetName);

/** The bundle folder of one of the project's test plug-ins, by its name ("Crash"):
    testplugins/<name>.vst3 in the build folder. */
juce::File testPluginBundle (const juce::String& name);

/** The folder of the project's LV2 test bundles (testplugins/lv2 in the build folder), and
    one of them by its name ("QM Test Effect", "QM LV2 Crash"). */
juce::File testLv2Folder();
juce::File testLv2Bundle (const juce::String& name);

/** The LV2 URI of QM Test Effect, the JUCE-built test plug-in (also a VST3). */
inline constexpr const char* testEffectUri = "http://quillmoor.test/plugins/effect";

/** A fresh, empty folder inside the test home. */
juce::File makeTempFolder (const juce::String& prefix = "tmp");

/** Runs the message loop (the test's thread is the message thread) until `done` is true
    or `timeoutMs` passes. Returns the last value of `done`. */
bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 5000);

/** Runs the message loop for a short while so that posted messages are delivered. */
void drainMessageLoop (int millis = 20);

/** The environment change for a program a test starts whose check is not about audio
    devices: its device scan finds no JACK server at once, instead of queueing on the
    suite's server while many other tests use it. */
std::pair<juce::String, juce::String> noJackServer();

/** The peak resident memory of this process since the last startNewResidentPeak() (or
    its start), in bytes (VmHWM). */
juce::int64 peakResidentBytes();

/** Sets the peak back to the current resident size, so that peakResidentBytes() then
    measures what follows. */
juce::int64 startNewResidentPeak();

/** The resident bytes of this process's mappings of `file` now (Rss in /proc/self/smaps):
    what of a memory-mapped file is in the process's memory. */
juce::int64 residentBytesOfMappedFile (const juce::File& file);

/** Parses JSON text; fails the current test on a parse error. */
juce::var parseJson (const juce::String& text);
} // namespace quillmoor::testing
