// Parsing and checking the largest request file a page can write (256 MiB): time, and the
// peak resident memory of the process while it happens.
#include "hydration/DocumentCheck.h"

#include "foundation/Json.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace
{
// 268435456 is 256 * 1024 * 1024, so the text is sized in bytes and comes to exactly 256 MiB.
constexpr size_t requestFileBytes = 268435456;
constexpr int trackRows = 400;
constexpr int lanesPerRow = 4;
// 400 rows of 4 lanes with 1,100 points each give 1,760,000 points. They must leave room below
// requestFileBytes, because regions and padding only fill what remains.
constexpr int pointsPerLane = 1100;

/** The peak resident memory of this process so far, in MiB (VmHWM). */
double peakResidentMiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    // The kernel gives this value in kB, so dividing by 1024 yields MiB. std::stod skips the
    // blanks after the label and stops at the unit. Without such a line the result is 0.
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

/** Starts a new peak: the kernel sets VmHWM back to the current resident size. */
void resetPeakResident()
{
    // The temporary stream is destroyed at the end of this statement, which flushes the write
    // before the caller goes on to measure.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

// `lane` indexes the four parameter names, so it must stay within 0 to 3; raising lanesPerRow
// needs more names here.
void appendLane (std::string& text, int row, int lane)
{
    const auto trackId = std::to_string (1001 + row);
    const char* const parameters[] = { "volume", "pan", "mute", "level" };

    text += "{\"id\":\"lane-" + trackId + "-" + std::to_string (lane) + "\",\"trackId\":\"" + trackId
          + "\",\"target\":{\"type\":\"" + (lane == 3 ? "SEND" : "TRACK") + "\",\"parameterId\":\"" + parameters[lane]
          + "\",\"sendId\":\"" + (lane == 3 ? "send-" + trackId : std::string()) + "\",\"valueKind\":\"continuous\"}"
          + ",\"visible\":true,\"laneHeight\":64,\"points\":[";

    for (int p = 0; p < pointsPerLane; ++p)
    {
        // Dividing by 1.92 matches the document's tempo of 120 at 960 ticks per beat: point 1 lies
        // at 240 ticks, or 125 ms.
        const auto ticks = p * 240;
        text += (p == 0 ? "" : ",");
        // Values climb from -6 in steps of 0.125 to 6 at p = 96, then start again at p = 97.
        text += "{\"id\":\"pt-" + trackId + "-" + std::to_string (lane) + "-" + std::to_string (p)
              + "\",\"position\":{\"ticks\":" + std::to_string (ticks) + ",\"millis\":" + std::to_string (ticks / 1.92)
              + "},\"value\":" + std::to_string (-6.0 + (p % 97) * 0.125) + ",\"curve\":\"linear\"}";
    }
    text += "]}";
}

void appendTrackRow (std::string& text, int row)
{
    const auto id = std::to_string (1001 + row);
    // The leading comma relies on the master row standing first in the array. Each group of ten
    // rows routes to its last member, whose own output is null: row 23 targets 1001 + 23 - 3 + 9 =
    // 1030, the id of row 29.
    text += ",{\"id\":\"" + id + "\",\"type\":\"audio\",\"name\":\"Track " + std::to_string (row + 1)
          + "\",\"color\":\"#3a7bd5\",\"timeBase\":\"beats\",\"channelCount\":2,\"gainDb\":-3.5,\"pan\":0.1"
          + ",\"channelPans\":[-1,1],\"muted\":false,\"solo\":false,\"automationMode\":\"read\""
          + ",\"inputRouting\":{\"type\":\"device\",\"deviceId\":\"in-1\"}"
          + ",\"outputRouting\":" + (row % 10 == 9 ? "null" : "{\"type\":\"bus\",\"targetId\":\"" + std::to_string (1001 + row - row % 10 + 9) + "\"}")
          + ",\"armed\":false,\"automationLanes\":[";
    for (int lane = 0; lane < lanesPerRow; ++lane)
    {
        if (lane > 0)
            text += ",";
        appendLane (text, row, lane);
    }
    text += "]}";
}

void appendRegion (std::string& text, int index)
{
    const auto id = std::to_string (index);
    text += (index == 0 ? "" : ",");
    // Regions go round the tracks, so two on one track start 400 * 960 = 384,000 ticks apart and
    // never overlap at a length of 3,840.
    text += "{\"id\":\"region-" + id + "\",\"trackId\":\"" + std::to_string (1001 + index % trackRows)
          + "\",\"name\":\"Take " + id + "\",\"filePath\":\"/home/user/Music/Quillmoor Projects/Album Sessions/Song "
          + std::to_string (index % 12) + "/Audio Files/Recording " + id + " - Vocals Lead Double.wav\""
          + ",\"start\":{\"ticks\":" + std::to_string (index * 960) + "},\"length\":{\"ticks\":3840}"
          + ",\"offsetSeconds\":0.25,\"gainDb\":-1.5,\"fadeInMillis\":10,\"fadeOutMillis\":25,\"color\":\"#e0a040\"}";
}

/** A request file as the page writes it for a large session: 400 tracks, each with four
    lanes of 1,100 points, then the page's own region list up to 256 MiB. */
const std::string& requestFileText()
{
    // Built on the first call and then shared by both benchmarks, which call this before their
    // timed loops so that building is not measured.
    static const std::string text = []
    {
        std::string built;
        built.reserve (requestFileBytes);
        built += "{\"version\":3,\"tempo\":120,\"timeSignature\":{\"numerator\":4,\"denominator\":4}"
                 ",\"metronomeEnabled\":false,\"loopEnabled\":false,\"loopRange\":{\"startTicks\":0,\"endTicks\":3840}"
                 ",\"playheadTicks\":0,\"tracks\":[{\"type\":\"master\",\"id\":\"999\",\"gainDb\":-1}";
        for (int row = 0; row < trackRows; ++row)
            appendTrackRow (built, row);
        built += "],\"buses\":[],\"inserts\":[],\"regions\":[";

        const std::string closing = "]}";
        for (int index = 0;; ++index)
        {
            const auto before = built.size();
            appendRegion (built, index);
            // The closing brackets count towards the limit, so the region that would push them
            // past it is cut off again together with its comma.
            if (built.size() + closing.size() > requestFileBytes)
            {
                built.resize (before);
                break;
            }
        }
        built += closing;
        // Trailing spaces, insignificant in JSON, bring the text to the exact size.
        built.append (requestFileBytes - built.size(), ' ');
        return built;
    }();
    return text;
}

void reportMemory (benchmark::State& state, double peakMiB)
{
    state.counters["textMiB"] = static_cast<double> (requestFileText().size()) / 1048576.0;
    state.counters["peakResidentMiB"] = peakMiB;
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * requestFileText().size()));
}

void parseAndCheckRequestFile (benchmark::State& state)
{
    const auto& text = requestFileText();
    double peakMiB = 0.0;

    for (auto _ : state)
    {
        // Resetting in each iteration keeps one peak from hiding the next. The request text stays
        // resident, so it counts towards every peak.
        resetPeakResident();
        auto parsed = quillmoor::hydration::parseSessionDocument (text);
        if (parsed.error.isNotEmpty())
        {
            // SkipWithError does not leave the loop by itself, hence the return, which also skips
            // the memory report.
            state.SkipWithError (parsed.error.toRawUTF8());
            return;
        }
        auto verdict = quillmoor::hydration::checkSessionDocument (parsed.value);
        if (verdict.isRefused())
        {
            state.SkipWithError (verdict.refusal.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (verdict);
        peakMiB = std::max (peakMiB, peakResidentMiB());

        // Freeing the parsed tree is part of every open, so it stays inside the timing.
    }
    reportMemory (state, peakMiB);
}

void checkParsedRequestFile (benchmark::State& state)
{
    // Parsed once outside the loop, so only the check is timed.
    const auto parsed = quillmoor::hydration::parseSessionDocument (requestFileText());
    if (parsed.error.isNotEmpty())
    {
        state.SkipWithError (parsed.error.toRawUTF8());
        return;
    }

    for (auto _ : state)
    {
        auto verdict = quillmoor::hydration::checkSessionDocument (parsed.value);
        benchmark::DoNotOptimize (verdict);
    }
}
} // namespace

// A fixed count of three replaces the library's own search for an iteration count, which keeps
// runs over so large a text short.
BENCHMARK (parseAndCheckRequestFile)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (checkParsedRequestFile)->Unit (benchmark::kMillisecond)->Iterations (3);
