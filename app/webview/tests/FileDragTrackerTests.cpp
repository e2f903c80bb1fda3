/*
 * Plays scripted drags against a FileDragTracker and compares the whole list of reports it makes
 * with the expected one. Each case holds its steps as text; run() turns them into tracker calls in
 * order, and the tracker's callback appends one line per report. Comparing complete lists means a
 * missing, extra or reordered report fails the case. The posted exit check happens only where a
 * script says so, which lets a case place it before or after a drop or a re-entry.
 */
#include "app/webview/FileDragTracker.h"

#include <gtest/gtest.h>

namespace quillmoor::webview
{
namespace
{
/** A drag script, one step a line: "motion x y", "leave", "flush" (the posted exit check),
    "drop x y" and "data <uri list with \n>". The result lists each report as
    "phase paths x y", paths joined with "|". */
std::vector<std::string> run (const std::vector<std::string>& steps)
{
    // Declared ahead of the tracker, whose callback holds a reference to it, so it is destroyed
    // after the tracker.
    std::vector<std::string> reports;
    FileDragTracker tracker ([&] (const juce::String& phase, const juce::StringArray& paths, int x, int y)
    {
        // Without paths the joined text is empty and two spaces remain side by side, which is why
        // the tables expect "enter  1 2".
        reports.push_back ((phase + " " + paths.joinIntoString ("|") + " " + juce::String (x) + " " + juce::String (y)).toStdString());
    });

    for (const auto& step : steps)
    {
        const auto words = juce::StringArray::fromTokens (juce::String (step), " ", {});

        // A data step takes everything after the word from the raw step, not from the split words,
        // and turns a written backslash and n into a real line break, so one step can carry
        // several URIs.
        if (words[0] == "motion")     tracker.motion (words[1].getIntValue(), words[2].getIntValue());
        else if (words[0] == "leave") tracker.leave();
        else if (words[0] == "flush") tracker.flushPendingExit();
        else if (words[0] == "drop")  tracker.dropped (words[1].getIntValue(), words[2].getIntValue());
        else if (words[0] == "data")  tracker.uriListReceived (juce::String (step).fromFirstOccurrenceOf ("data ", false, false).replace ("\\n", "\n"));
        else ADD_FAILURE() << "unknown step " << step;
    }

    return reports;
}

struct DragCase
{
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> reports;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of the object's raw bytes.
void PrintTo (const DragCase& c, std::ostream* os) { *os << c.name; }

class FileDragTrackerTest : public ::testing::TestWithParam<DragCase> {};

TEST_P (FileDragTrackerTest, ReportsPhases)
{
    EXPECT_EQ (run (GetParam().steps), GetParam().reports);
}

// In DropWithDataAfterwards the flush comes between drop and data and still yields no exit: the
// drop is reported once the data arrives, at the drop's 7 8.
INSTANTIATE_TEST_SUITE_P (Drags, FileDragTrackerTest, ::testing::Values (
    DragCase { "EnterMoveExit",
               { "motion 1 2", "motion 3 4", "leave", "flush" },
               { "enter  1 2", "move  3 4", "exit  3 4" } },
    // GTK's leave right before the drop is no exit; data seen while moving serves the drop.
    DragCase { "DropWithDataSeenWhileMoving",
               { "motion 1 2", "data file:///a.wav\\nfile:///b%20c.mid", "motion 5 6", "leave", "drop 5 6", "flush" },
               { "enter  1 2", "move  5 6", "drop /a.wav|/b c.mid 5 6" } },
    DragCase { "DropWithDataAfterwards",
               { "motion 1 2", "leave", "drop 7 8", "flush", "data file:///x.aif" },
               { "enter  1 2", "drop /x.aif 7 8" } },
    DragCase { "DropNamingNoLocalFile",
               { "motion 1 2", "leave", "drop 7 8", "data https://example.com/a.wav" },
               { "enter  1 2" } },
    DragCase { "LeaveAndReenterInOneDispatchIsAMove",
               { "motion 1 2", "leave", "motion 3 4", "flush" },
               { "enter  1 2", "move  3 4" } },
    DragCase { "DataOfAnEarlierDragIsNotReused",
               { "motion 1 2", "data file:///old.wav", "leave", "flush",
                 "motion 3 4", "leave", "drop 3 4", "data file:///new.wav" },
               { "enter  1 2", "exit  1 2", "enter  3 4", "drop /new.wav 3 4" } },
    DragCase { "ADropWhoseDataNeverCameDoesNotCatchTheNextDragsData",
               { "motion 1 2", "leave", "drop 1 2", "motion 9 9", "data file:///later.wav", "leave", "flush" },
               { "enter  1 2", "enter  9 9", "exit  9 9" } },
    DragCase { "StrayLeaveAndDataOutsideADrag",
               { "leave", "flush", "data file:///a.wav" },
               {} }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
} // namespace quillmoor::webview
