/*
 * Runs scripted sequences of MIDI device lists through a change notifier and compares the JSON of
 * its reports. Each step sets the transport activity and the current list, then polls once. The
 * notifier reads both through callbacks and carries the previous list from step to step, so the
 * order of steps within a script matters.
 */
#include "devices/MidiDeviceChangeNotifier.h"
#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
using Activity = MidiDeviceChangeNotifier::TransportActivity;

/** One list handed to the notifier ("name=id" entries), the transport at that moment and the
    report expected ("" for none). */
struct MidiListStep
{
    std::vector<const char*> devices;
    Activity activity;
    // Compared as exact text, so the order of the properties and of the names counts.
    const char* report;
};

juce::Array<juce::MidiDeviceInfo> midiListOf (const std::vector<const char*>& entries)
{
    juce::Array<juce::MidiDeviceInfo> devices;
    // Splits at the first "=": "Keys=a" becomes the name "Keys" with the identifier "a".
    for (const juce::String entry : entries)
        devices.add ({ entry.upToFirstOccurrenceOf ("=", false, false), entry.fromFirstOccurrenceOf ("=", false, false) });
    return devices;
}

struct MidiListScript
{
    const char* what;
    std::vector<MidiListStep> steps;
};

class MidiDeviceNotices : public ::testing::TestWithParam<MidiListScript> {};
} // namespace

TEST_P (MidiDeviceNotices, ReportOnlyWhatChangedWhilePlayingOrRecording)
{
    Activity activity = Activity::idle;
    std::vector<juce::String> reports;
    juce::Array<juce::MidiDeviceInfo> current;
    // The callbacks refer to the locals above, which are declared first and so outlive the
    // notifier.
    MidiDeviceChangeNotifier notifier ([&] { return activity; },
                                       [&] (const MidiDeviceChangeNotifier::Change& c) { reports.push_back (json::toString (MidiDeviceChangeNotifier::toVar (c), json::Layout::compact)); },
                                       [&] { return current; });

    for (size_t i = 0; i < GetParam().steps.size(); ++i)
    {
        const auto& step = GetParam().steps[i];
        activity = step.activity;
        current = midiListOf (step.devices);
        // Reports are judged step by step; one left from an earlier step would hide a missing one
        // here.
        reports.clear();
        notifier.poll();
        EXPECT_EQ (reports.empty() ? juce::String() : reports.front(), juce::String (step.report)) << GetParam().what << ", step " << i;
        // Several changes in one poll must arrive as a single report, and the comparison above
        // looks at the first alone.
        EXPECT_LE (reports.size(), 1u);
    }
}

// A change at rest is silent but still becomes the new baseline, which is why the later unplugging
// of "Keys" is reported. Devices are matched by identifier, so a rename is silent. Removals follow
// the old list's order and additions the new one's. Tests are named by index because the
// descriptions contain spaces and commas, which GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P (Devices, MidiDeviceNotices, ::testing::Values (
    MidiListScript { "the first list is never reported", { { { "Keys=a" }, Activity::recording, "" } } },
    MidiListScript { "plugged at rest, unplugged while playing",
             { { {}, Activity::idle, "" }, { { "Keys=a" }, Activity::idle, "" }, { {}, Activity::playing, R"({"added":[],"removed":["Keys"],"activity":"playing"})" } } },
    MidiListScript { "plugged while recording", { { {}, Activity::idle, "" }, { { "Keys=a" }, Activity::recording, R"({"added":["Keys"],"removed":[],"activity":"recording"})" } } },
    MidiListScript { "the same name twice is told apart by identifier",
             { { {}, Activity::idle, "" }, { { "Keys=a", "Keys=b" }, Activity::playing, R"({"added":["Keys","Keys"],"removed":[],"activity":"playing"})" } } },
    MidiListScript { "an unchanged list, or a renamed device, says nothing",
             { { { "Keys=a" }, Activity::idle, "" }, { { "Keys=a" }, Activity::playing, "" }, { { "Piano=a" }, Activity::recording, "" } } },
    MidiListScript { "a new identifier is one removal and one addition, in the lists' orders",
             { { { "Pad=p", "Keys=a" }, Activity::idle, "" },
               { { "Keys=b", "Drums=d" }, Activity::playing, R"({"added":["Keys","Drums"],"removed":["Pad","Keys"],"activity":"playing"})" } } }),
    [] (const ::testing::TestParamInfo<MidiListScript>& info) { return "Script" + std::to_string (info.index); });
} // namespace quillmoor
