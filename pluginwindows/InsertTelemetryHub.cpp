/*
 * Collects what plug-ins have recorded and turns it into JSON payloads for subscribers. Each timer
 * tick first drops subscriptions whose source is gone. It then works insert by insert: it drains
 * the rings into shared scratch buffers, appends them to that insert's histories and derives
 * spectra, stereo points and levels. A plug-in's recording mask is the union of its subscriptions'
 * kinds, so it is recomputed after every change to the subscription map. Readings are taken
 * destructively, which is why an insert is handled once per tick and the results are shared among
 * its subscriptions. Payloads are emitted after all inserts are done.
 */
#include "pluginwindows/InsertTelemetryHub.h"

#include "foundation/Json.h"

#include <cmath>
#include <set>

namespace quillmoor
{
namespace
{
// Serves as ring modulus, limit of one drain and scratch buffer size, so a full ring always fits
// the scratch.
constexpr int ringCapacity = telemetry::TelemetryFifo::capacity;

/** Nearest integer, halves away from zero. */
int rounded (double value)
{
    return static_cast<int> (std::round (value));
}

// Hundredths of a decibel from a linear peak, with a floor of -120 dB. A peak of 0.5 is -6.0206 dB
// and gives -602. Zero and the negative "nothing recorded" marker skip the logarithm and give the
// floor, -12000.
int levelDb100 (float peak)
{
    return peak > 0 ? rounded (std::max (20.0 * std::log10 (static_cast<double> (peak)), -120.0) * 100.0) : -12000;
}

juce::var integers (const std::vector<int>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (static_cast<int> (values.size()));
    for (auto v : values)
        array.add (v);
    return array;
}

// The var must already hold an object, since the pointer is used unchecked. The object is shared
// by reference, so the change shows through every copy of the var.
void setProperty (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

/** Four partial sums of each quantity, taken over interleaved samples so that no addition
    waits for the one before, then added in pairs. */
struct FourSums
{
    double lanes[4] {};

    double total() const noexcept { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }
};
} // namespace

juce::var InsertTelemetryHub::correlationOf (const float* left, const float* right, int n)
{
    // The part that fills whole groups of four; for n = 10 it is 8, and the last two samples go to
    // lane 0 in the tail loop.
    const auto whole = n - n % 4;

    FourSums sumL, sumR, squaresL, squaresR;
    for (int i = 0; i < whole; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto l = static_cast<double> (left[i + k]), r = static_cast<double> (right[i + k]);
            sumL.lanes[k] += l;
            sumR.lanes[k] += r;
            squaresL.lanes[k] += l * l;
            squaresR.lanes[k] += r * r;
        }
    }
    for (int i = whole; i < n; ++i)
    {
        const auto l = static_cast<double> (left[i]), r = static_cast<double> (right[i]);
        sumL.lanes[0] += l;
        sumR.lanes[0] += r;
        squaresL.lanes[0] += l * l;
        squaresR.lanes[0] += r * r;
    }

    // The louder channel decides, so one silent side does not suppress the result. The test for a
    // positive value comes first to keep zero out of the logarithm; -60 dB corresponds to a mean
    // square of 0.000001.
    const auto meanSquare = std::max (squaresL.total(), squaresR.total()) / n;
    if (! (meanSquare > 0) || 20.0 * std::log10 (std::sqrt (meanSquare)) < -60.0)
        return {}; // too quiet to judge

    // The means need a complete first pass before deviations can be summed. Subtracting them keeps
    // a constant offset in a channel from counting as correlation.
    const double meanL = sumL.total() / n, meanR = sumR.total() / n;
    FourSums varianceL, varianceR, covariance;
    for (int i = 0; i < whole; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const double l = left[i + k] - meanL, r = right[i + k] - meanR;
            varianceL.lanes[k] += l * l;
            varianceR.lanes[k] += r * r;
            covariance.lanes[k] += l * r;
        }
    }
    for (int i = whole; i < n; ++i)
    {
        const double l = left[i] - meanL, r = right[i] - meanR;
        varianceL.lanes[0] += l * l;
        varianceR.lanes[0] += r * r;
        covariance.lanes[0] += l * r;
    }

    // A constant channel has no variance, and the division below would be by zero.
    const auto vl = varianceL.total(), vr = varianceR.total();
    if (vl <= 0 || vr <= 0)
        return 0;
    // Rounding errors can carry the quotient slightly past 1 or -1, hence the limit before
    // scaling. A correlation of 0.5 is returned as 5000.
    return rounded (static_cast<float> (juce::jlimit (-1.0, 1.0, covariance.total() / std::sqrt (vl * vr))) * 10000.0);
}

InsertTelemetryHub::InsertTelemetryHub (FindPlugin find, EmitPayload emit, IsSourceAlive alive)
    : findPlugin (std::move (find)), emitPayload (std::move (emit)), isSourceAlive (std::move (alive))
{
}

InsertTelemetryHub::~InsertTelemetryHub()
{
    // The timer must stop before the members its callback uses are destroyed.
    stopTimer();
}

std::uint32_t InsertTelemetryHub::kindsFromVar (const juce::var& kinds)
{
    if (! kinds.isArray())
        return 0;

    // Unknown names add no bit and duplicates change nothing: "gainReduction", "levels", "levels"
    // gives 1 | 16 = 17.
    std::uint32_t mask = 0;
    for (const auto& kind : *kinds.getArray())
    {
        const auto name = kind.toString();
        if (name == "gainReduction") mask |= QuillmoorPlugin::gainReductionKind;
        else if (name == "spectrum") mask |= QuillmoorPlugin::spectrumKind;
        else if (name == "spectrumPre") mask |= QuillmoorPlugin::spectrumPreKind;
        else if (name == "stereo") mask |= QuillmoorPlugin::stereoKind;
        else if (name == "levels") mask |= QuillmoorPlugin::levelsKind;
    }
    return mask;
}

// Union over all subscriptions to the insert: masks 3 and 18 combine to 19. Zero means that
// nothing needs recording any more.
std::uint32_t InsertTelemetryHub::kindsOfInsert (const juce::String& insertId) const
{
    std::uint32_t mask = 0;
    for (const auto& [id, s] : subscriptions)
        if (s.insertId == insertId)
            mask |= s.kinds;
    return mask;
}

// Reads the subscription map, so call it after the map has been changed. An insert without a
// plug-in is passed over; tick compares the masks again once the plug-in can be found.
void InsertTelemetryHub::applyKinds (const juce::String& insertId)
{
    if (auto* plugin = findPlugin (insertId))
    {
        const auto kinds = kindsOfInsert (insertId);
        if (plugin->telemetryKinds.load() != kinds)
            plugin->setTelemetryKinds (kinds);
    }
}

// Call after adding or removing subscriptions. A running timer is left alone because starting it
// again would reset its countdown, and frequent subscribing could then hold back the ticks.
void InsertTelemetryHub::keepTimerRunning()
{
    if (subscriptions.empty())
        stopTimer();
    else if (! isTimerRunning())
        startTimer (tickIntervalMs);
}

// Numbers are never reused, so a late unsubscribe with an old id cannot remove a newer
// subscription.
juce::String InsertTelemetryHub::subscribe (const juce::String& insertId, std::uint32_t kinds, const juce::String& source)
{
    const auto id = "telemetry-" + juce::String (nextSubscriptionNumber++);
    subscriptions[id] = { insertId, source, kinds };
    applyKinds (insertId);
    keepTimerRunning();
    return id;
}

void InsertTelemetryHub::unsubscribe (const juce::String& subscriptionId)
{
    const auto found = subscriptions.find (subscriptionId);
    if (found == subscriptions.end())
        return;

    // Copied because erasing the entry destroys the string that is still needed below.
    const auto insertId = found->second.insertId;
    subscriptions.erase (found);
    applyKinds (insertId);
    if (kindsOfInsert (insertId) == 0)
        analyses.erase (insertId);
    keepTimerRunning();
}

// The insert ids are gathered before the map is cleared, for afterwards nothing would tell which
// plug-ins to switch off. With the map empty, applyKinds computes a mask of 0 for each.
void InsertTelemetryHub::clearAll()
{
    std::set<juce::String> inserts;
    for (const auto& [id, s] : subscriptions)
        inserts.insert (s.insertId);

    subscriptions.clear();
    for (const auto& insertId : inserts)
        applyKinds (insertId);
    analyses.clear();
    stopTimer();
}

void InsertTelemetryHub::timerCallback()
{
    tick (juce::Time::getMillisecondCounterHiRes());
}

// Moves the waiting samples out in at most two pieces and returns their number. With a capacity of
// 8, read position 6 and 5 samples waiting, it copies slots 6 and 7, then 0 to 2, and leaves the
// position at 3. The buffer must already hold ringCapacity elements. The position is stored last,
// with release order, so a writer that acquires it sees the slots as free only after they have
// been copied.
int InsertTelemetryHub::drain (telemetry::TelemetryFifo& fifo, const float* ring, std::vector<float>& into)
{
    const auto n = std::min (fifo.ready(), ringCapacity);
    const auto read = fifo.readPosition.load (std::memory_order_relaxed);
    const auto first = std::min (n, ringCapacity - read);
    std::copy (ring + read, ring + read + first, into.begin());
    std::copy (ring, ring + (n - first), into.begin() + first);
    fifo.readPosition.store ((read + n) % ringCapacity, std::memory_order_release);
    return n;
}

int InsertTelemetryHub::drainPair (telemetry::TelemetryRings& rings)
{
    // One index for both channels: the right one is read from the same positions.
    const auto n = std::min (rings.postFifo.ready(), ringCapacity);
    const auto read = rings.postFifo.readPosition.load (std::memory_order_relaxed);
    const auto first = std::min (n, ringCapacity - read);
    for (auto [ring, into] : { std::pair { rings.postLeft.data(), &scratchLeft }, std::pair { rings.postRight.data(), &scratchRight } })
    {
        std::copy (ring + read, ring + read + first, into->begin());
        std::copy (ring, ring + (n - first), into->begin() + first);
    }
    // Advanced once, after both channels are copied; moving it between them would let the writer
    // overwrite right-channel samples not yet read.
    rings.postFifo.readPosition.store ((read + n) % ringCapacity, std::memory_order_release);
    return n;
}

// With a second history, the two are averaged sample by sample into one mono window; otherwise the
// first is analysed alone. The windows are scratch shared by all inserts and overwritten by the
// next call.
juce::var InsertTelemetryHub::spectrumOf (InsertAnalysis& analysis, telemetry::SampleHistory& a, telemetry::SampleHistory* b, double rate)
{
    const auto size = telemetry::SpectrumAnalyser::fftSizeForSampleRate (rate);
    a.latest (size, windowA);
    if (b != nullptr)
    {
        b->latest (size, windowB);
        for (size_t i = 0; i < windowA.size(); ++i)
            windowA[i] = (windowA[i] + windowB[i]) * 0.5f;
    }

    float bands[telemetry::SpectrumAnalyser::numBands];
    analysis.analyser.compute (windowA.data(), static_cast<int> (windowA.size()), rate, bands);

    std::vector<int> values;
    // Tenths of a decibel, limited to 200 dB either way: -43.27 becomes -433.
    for (float band : bands)
        values.push_back (juce::jlimit (-2000, 2000, rounded (band * 10.0)));
    return integers (values);
}

// The correlation covers the latest 0.3 seconds, 14400 samples at 48 kHz, which steadies it, while
// the points cover only what arrived since the last tick, so that successive payloads do not
// repeat audio.
juce::var InsertTelemetryHub::stereoOf (InsertAnalysis& analysis, double rate)
{
    const auto n = rounded (rate * 0.3);
    auto& left = stereoLeft;
    auto& right = stereoRight;
    analysis.left.latest (n, left);
    analysis.right.latest (n, right);

    const auto correlation = n >= 2 ? correlationOf (left.data(), right.data(), n) : juce::var();

    // The audio that arrived since the last tick, evenly sampled, ending at the newest.
    std::vector<int> points;
    const int m = std::min (n, analysis.newPostSamples);
    if (m > 0)
    {
        const int count = std::min (m, 256);
        for (int i = 0; i < count; ++i)
        {
            // Picks the end of each of count equal stretches. At 48 kHz with m = 1584, n = 14400
            // and count = 256, the first index is 12816 + 6 - 1 = 12821 and the last is 14399, the
            // newest sample. With 256 new samples or fewer, each one is taken. The 64-bit product
            // cannot overflow before the division.
            const auto index = static_cast<size_t> ((n - m) + static_cast<int> ((static_cast<std::int64_t> (i + 1) * m) / count) - 1);
            // Left and right alternate in one flat list; 0.5 becomes 5000.
            points.push_back (juce::jlimit (-32767, 32767, rounded (left[index] * 10000.0)));
            points.push_back (juce::jlimit (-32767, 32767, rounded (right[index] * 10000.0)));
        }
    }

    return json::object ({ { "points1e4", integers (points) }, { "correlation1e4", correlation } });
}

// The given time is used only as the payloads' timestamp. The steps depend on their order: prune,
// drain, analyse, reset the new-sample count, then emit.
void InsertTelemetryHub::tick (double nowMs)
{
    // Subscriptions of pages that are gone.
    std::set<juce::String> pruned;
    for (auto it = subscriptions.begin(); it != subscriptions.end();)
    {
        if (! isSourceAlive (it->second.source))
        {
            pruned.insert (it->second.insertId);
            it = subscriptions.erase (it);
        }
        else
            ++it;
    }
    // Masks are applied only after the pruning loop, when the map no longer holds any dead
    // subscription that would keep a kind switched on.
    for (const auto& insertId : pruned)
    {
        applyKinds (insertId);
        if (kindsOfInsert (insertId) == 0)
            analyses.erase (insertId);
    }
    keepTimerRunning();

    // The drains write through iterators without growing the buffers, so these must have full size
    // first.
    scratchLeft.resize (ringCapacity);
    scratchRight.resize (ringCapacity);
    scratchPre.resize (ringCapacity);

    // A set, because a second drain for another subscription to the same insert would take away
    // samples meant for the first.
    std::set<juce::String> inserts;
    for (const auto& [id, s] : subscriptions)
        inserts.insert (s.insertId);

    const auto timestamp = static_cast<juce::int64> (nowMs);
    std::vector<std::pair<juce::String, juce::var>> outgoing;

    for (const auto& insertId : inserts)
    {
        auto* plugin = findPlugin (insertId);
        if (plugin == nullptr)
            continue;

        const auto kinds = kindsOfInsert (insertId);
        // Covers a plug-in that appeared or was replaced after its page subscribed, and therefore
        // has not received the mask yet.
        if (plugin->telemetryKinds.load() != kinds)
            plugin->setTelemetryKinds (kinds);

        auto& analysis = analyses[insertId];
        const auto rate = plugin->getCurrentSampleRate();
        if (rate <= 0)
            continue;

        // A new analysis has rate 0, so its histories are sized here on the first tick. Capacity
        // is the longer of the stereo and spectrum windows plus 4096 samples. After a rate change
        // the count of new samples starts again at zero.
        if (std::abs (analysis.sampleRate - rate) > 0.5)
        {
            analysis.sampleRate = rate;
            const auto capacity = std::max (rounded (rate * 0.3), telemetry::SpectrumAnalyser::fftSizeForSampleRate (rate)) + 4096;
            analysis.left.setSize (capacity);
            analysis.right.setSize (capacity);
            analysis.pre.setSize (capacity);
            analysis.newPostSamples = 0;
        }

        auto* rings = plugin->getTelemetryRings();
        // Spectrum and stereo read the same rings, so one drain serves both.
        if ((kinds & (QuillmoorPlugin::spectrumKind | QuillmoorPlugin::stereoKind)) != 0)
        {
            const auto n = rings != nullptr ? drainPair (*rings) : 0;
            analysis.left.append (scratchLeft.data(), n);
            analysis.right.append (scratchRight.data(), n);
            analysis.newPostSamples = std::min (analysis.newPostSamples + n, analysis.left.getSize());
        }
        if ((kinds & QuillmoorPlugin::spectrumPreKind) != 0)
        {
            const auto n = rings != nullptr ? drain (rings->preFifo, rings->preMono.data(), scratchPre) : 0;
            analysis.pre.append (scratchPre.data(), n);
        }

        juce::var gainReduction, modules;
        if ((kinds & QuillmoorPlugin::gainReductionKind) != 0)
        {
            // Exchanging in -1 takes the reading and marks it as consumed in one atomic step. If
            // nothing was recorded since, the next tick finds -1 and sends no value, whereas 0 is
            // a real reading.
            const auto reading = plugin->telemetryGainReductionDb.exchange (-1.0f);
            if (reading >= 0)
                gainReduction = rounded (std::max (reading, 0.0f) * 100.0);

            std::vector<QuillmoorPlugin::ModuleGainReduction> readings;
            plugin->takeModuleGainReduction (readings);
            if (! readings.empty())
            {
                juce::Array<juce::var> list;
                for (const auto& r : readings)
                    list.add (json::object ({ { "blockId", r.blockId }, { "moduleIndex", r.moduleIndex }, { "gainReductionDb100", rounded (r.gainReductionDb * 100.0) } }));
                modules = list;
            }
        }

        juce::var levels, moduleLevels;
        bool transportRunning = false;
        if ((kinds & QuillmoorPlugin::levelsKind) != 0)
        {
            const auto input = plugin->telemetryInputPeak.exchange (-1.0f);
            const auto output = plugin->telemetryOutputPeak.exchange (-1.0f);
            const auto sidechain = plugin->telemetrySidechainPeak.exchange (-1.0f);
            const auto running = plugin->telemetryTransportRunning.exchange (false);
            // One side present is enough; the missing one is then reported as -12000. The
            // transport flag counts only together with a level, so otherwise false is sent.
            if (input >= 0 || output >= 0)
            {
                levels = json::object ({ { "inputDb100", levelDb100 (input) }, { "outputDb100", levelDb100 (output) } });
                if (sidechain >= 0)
                    setProperty (levels, "sidechainDb100", levelDb100 (sidechain));
                transportRunning = running;
            }

            std::vector<QuillmoorPlugin::ModuleLevels> readings;
            plugin->takeModuleLevels (readings);
            if (! readings.empty())
            {
                juce::Array<juce::var> list;
                for (const auto& r : readings)
                    list.add (json::object ({ { "blockId", r.blockId }, { "moduleIndex", r.moduleIndex }, { "inputDb100", levelDb100 (r.inputPeak) },
                                              { "outputDb100", levelDb100 (r.outputPeak) } }));
                moduleLevels = list;
            }
        }

        const auto spectrum = (kinds & QuillmoorPlugin::spectrumKind) != 0 ? spectrumOf (analysis, analysis.left, &analysis.right, rate) : juce::var();
        const auto spectrumPre = (kinds & QuillmoorPlugin::spectrumPreKind) != 0 ? spectrumOf (analysis, analysis.pre, nullptr, rate) : juce::var();
        const auto stereo = (kinds & QuillmoorPlugin::stereoKind) != 0 ? stereoOf (analysis, rate) : juce::var();
        // Cleared only after stereoOf has used it to find where the new audio begins.
        analysis.newPostSamples = 0;

        // The plug-in records the union of kinds, but each payload carries just those its own
        // subscription named. Nested arrays and objects are shared between payloads, so altering
        // one in place would alter the others.
        for (const auto& [id, s] : subscriptions)
        {
            if (s.insertId != insertId)
                continue;

            auto payload = json::object ({ { "subscriptionId", id }, { "insertId", insertId }, { "timestamp", timestamp } });
            if ((s.kinds & QuillmoorPlugin::gainReductionKind) != 0)
            {
                if (! gainReduction.isVoid())
                    setProperty (payload, "gainReductionDb100", gainReduction);
                if (! modules.isVoid())
                    setProperty (payload, "modules", modules);
            }
            if ((s.kinds & QuillmoorPlugin::spectrumKind) != 0)
                setProperty (payload, "spectrumDb10", spectrum);
            if ((s.kinds & QuillmoorPlugin::spectrumPreKind) != 0)
                setProperty (payload, "spectrumPreDb10", spectrumPre);
            if ((s.kinds & QuillmoorPlugin::stereoKind) != 0)
                setProperty (payload, "stereo", stereo);
            if ((s.kinds & QuillmoorPlugin::levelsKind) != 0)
            {
                if (! levels.isVoid())
                    setProperty (payload, "levels", levels);
                if (! moduleLevels.isVoid())
                    setProperty (payload, "moduleLevels", moduleLevels);
                setProperty (payload, "transportRunning", transportRunning);
            }
            outgoing.emplace_back (s.source, payload);
        }
    }

    // Emitting after the loops lets a callback subscribe or unsubscribe without invalidating an
    // iteration over the subscriptions.
    for (const auto& [source, payload] : outgoing)
        emitPayload (source, payload);
}
} // namespace quillmoor
