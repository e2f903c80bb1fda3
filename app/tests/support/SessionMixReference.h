#pragma once

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

namespace quillmoor::testing
{
/** What a session document in the page's form should sound like, worked out by numpy from
    the document itself and its clip files, and compared with a render of the Edit.

    The mix it writes out, per sample, on two output channels:
    - an audio region plays its clip file from its offset with its clip gain, a linear
      fade-in and fade-out, and the linear halves of a crossfade (the right region fades
      in over the crossfade's length from its start, its left neighbour fades out over
      the same length up to the junction); a mono file feeds both sides;
    - a MIDI region plays the test instrument: each note a 441 Hz cosine of amplitude 0.5
      from its start sample to its end sample, its phase starting at 0;
    - a mono track places its signal by the pan law of the session's pan depth
      (sin((1 - x) pi/2)^e, sin(x pi/2)^e with x = (pan + 1)/2 and e = 5/6, 1, 3/2, 2 at
      -2.5, -3, -4.5, -6 dB); a track of two channels keeps them left and right;
    - the fader: gain 10^(dB/20), or, under a volume lane, the fader law
      (dB = 20 ln(p) + 6) of a position p interpolated linearly between the lane's points
      (p = exp((dB - 6)/20)) and held before the first and after the last;
    - sends: the track's signal before (pre-fader) or after its fader and pan, times the
      send level, into the destination; a bypassed send adds nothing;
    - a muted track adds nothing; a track routed to a track or bus row feeds it, every
      other track the master; buses sum what they receive and apply their own fader;
    - the master applies its row's gain.

    Answers the largest sample difference (1 when it could not be computed) and, in
    `where`, the time in seconds and channel of that difference. */
inline double largestDifferenceFromSession (const juce::File& rendered, const juce::File& document, const juce::File& mediaFolder,
                                            juce::String* where = nullptr)
{
    const auto finished = runPython ({ "-c", R"(
import json, math, os, sys
import numpy as np
import scipy.io.wavfile as wavfile

def read(path):
    rate, data = wavfile.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return rate, data.astype(np.float64).reshape(len(data), -1) / scale

rate, got = read(sys.argv[1])
doc = json.load(open(sys.argv[2]))
media = sys.argv[3]
n = len(got)
bpm = float(doc.get("tempo", 120))

def seconds(ticks): return float(ticks) / 960.0 * 60.0 / bpm
def at(ticks): return int(round(seconds(ticks) * rate))
def samples_of_ms(ms): return int(round(float(ms) / 1000.0 * rate))
def gain(db): return 10.0 ** (float(db) / 20.0)
def fader_position(db): return 0.0 if db <= -100 else math.exp((float(db) - 6.0) / 20.0)
def fader_gain(p): return np.where(p > 0, 10.0 ** ((20.0 * np.log(np.maximum(p, 1e-30)) + 6.0) / 20.0), 0.0)

exponent = {-2.5: 5.0 / 6.0, -3.0: 1.0, -4.5: 1.5, -6.0: 2.0}[float(doc.get("panDepthDb", -3))]
def pan_gains(row):
    if int(row.get("channelCount", 0)) >= 2 or row.get("type") in ("midi", "instrument", "bus"):
        return 1.0, 1.0
    x = (float(row.get("pan", 0)) + 1.0) / 2.0
    return math.sin((1.0 - x) * math.pi / 2.0) ** exponent, math.sin(x * math.pi / 2.0) ** exponent

rows = [r for r in doc["tracks"] if str(r.get("type", "")).lower() != "master"]
master = next((r for r in doc["tracks"] if str(r.get("type", "")).lower() == "master"), {})
clips = {c["clipId"]: c["file"] for c in doc.get("clips", [])}
regions = doc.get("regions", [])
signal = {str(r["id"]): np.zeros((n, 2)) for r in rows}

def crossfade_out(region):
    for other in regions:
        if other is not region and other["trackId"] == region["trackId"] and abs(at(other["startTicks"]) - at(region["endTicks"])) < 1:
            return other.get("crossfadeInMs", 0)
    return 0

for region in regions:
    start, end = at(region["startTicks"]), at(region["endTicks"])
    length = min(end, n) - start
    if length <= 0:
        continue
    played = np.zeros((length, 2))
    if region.get("kind") == "midi":
        for note in region["midiNotes"]:
            s = at(region["startTicks"] + note["startTicks"]) - start
            e = min(at(region["startTicks"] + note["startTicks"] + note["durationTicks"]) - start, length)
            tone = 0.5 * np.cos(2.0 * np.pi * 441.0 * np.arange(e - s) / rate)
            played[s:e, 0] += tone
            played[s:e, 1] += tone
    else:
        _, source = read(os.path.join(media, clips[region["clipId"]]))
        offset = at(region.get("clipStartOffsetTicks", 0))
        m = min(length, len(source) - offset)
        ramp = np.full(m, gain(region.get("clipGain", 0)))
        fade_in = samples_of_ms(region.get("fadeInMs", 0) or region.get("crossfadeInMs", 0))
        fade_out = samples_of_ms(region.get("fadeOutMs", 0) or crossfade_out(region))
        if fade_in > 0:
            ramp[:fade_in] *= np.arange(fade_in) / fade_in
        if fade_out > 0:
            ramp[m - fade_out:] *= 1.0 - np.arange(fade_out) / fade_out
        for c in range(2):
            played[:m, c] = ramp * source[offset:offset + m, min(c, source.shape[1] - 1)]
    signal[str(region["trackId"])][start:start + length] += played

def fader(row):
    for lane in row.get("automationLanes", []):
        if lane["target"]["type"] == "TRACK" and lane["target"].get("parameterId") == "volume":
            times = [at(p["position"]["ticks"]) for p in lane["points"]]
            positions = [fader_position(p["value"]) for p in lane["points"]]
            return fader_gain(np.interp(np.arange(n), times, positions))[:, None]
    return gain(row.get("gainDb", 0))

targets = {str(r.get("outputRouting", {}).get("targetId")) for r in rows if isinstance(r.get("outputRouting"), dict)}
targets |= {str(s["destinationTrackId"]) for s in doc.get("sends", [])}
out = np.zeros((n, 2))
for row in [r for r in rows if str(r["id"]) not in targets] + [r for r in rows if str(r["id"]) in targets]:
    rid = str(row["id"])
    if row.get("muted"):
        continue
    left, right = pan_gains(row)
    before = signal[rid] * np.array([left, right])
    after = before * fader(row)
    for send in doc.get("sends", []):
        if str(send["sourceTrackId"]) == rid and not send.get("bypassed"):
            signal[str(send["destinationTrackId"])] += (signal[rid] if send.get("preFader") else after) * gain(send.get("levelDb", 0))
    routing = row.get("outputRouting")
    if isinstance(routing, dict) and routing.get("type") in ("bus", "track"):
        signal[str(routing["targetId"])] += after
    else:
        out += after

expected = out * gain(master.get("gainDb", 0))
difference = np.abs(got[:, :2] - expected)
worst = np.unravel_index(np.argmax(difference), difference.shape)
print(difference.max(), worst[0] / rate, worst[1])
)", rendered.getFullPathName(), document.getFullPathName(), mediaFolder.getFullPathName() });

    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    if (! finished.succeeded())
        return 1.0;

    const auto figures = juce::StringArray::fromTokens (finished.output.trim(), " ", {});
    if (where != nullptr)
        *where = "at " + figures[1] + " s on channel " + figures[2];
    return figures[0].getDoubleValue();
}
} // namespace quillmoor::testing
