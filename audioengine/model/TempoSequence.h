#pragma once

#include "audioengine/model/PublishedSnapshot.h"
#include "audioengine/model/Time.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

namespace audioengine
{
class Edit;
class TempoSequence;

/** An immutable tempo map: constant-tempo sections, each starting at a beat, with
    the time of that beat precomputed. Conversions are pure and exact inverses of each
    other up to rounding (each is one multiply-add per section). */
class TempoMap
{
public:
    struct Section
    {
        double startBeat = 0.0;
        double startTime = 0.0;
        double bpm = 120.0;
        double secondsPerBeat = 0.5;
    };

    struct TimeSig
    {
        double startBeat = 0.0;
        int numerator = 4, denominator = 4;
    };

    /** Sections must be sorted by start beat; an empty list means 120 bpm from beat 0. */
    explicit TempoMap (std::vector<Section> sectionsByBeat = {}, std::vector<TimeSig> timeSigs = {});

    double toBeats (double seconds) const noexcept;
    double toSeconds (double beats) const noexcept;
    BeatPosition toBeats (TimePosition t) const noexcept { return BeatPosition::fromBeats (toBeats (t.inSeconds())); }
    TimePosition toTime (BeatPosition b) const noexcept { return TimePosition::fromSeconds (toSeconds (b.inBeats())); }

    /** The section in force at a time: the last starting at or before it, else the first. */
    const Section& sectionAtTime (double seconds) const noexcept;
    const Section& sectionAtBeat (double beats) const noexcept;
    const TimeSig& timeSigAtBeat (double beats) const noexcept;

    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<TimeSig>& getTimeSigs() const noexcept { return signatures; }

private:
    std::vector<Section> sections;
    std::vector<TimeSig> signatures;
};

/** One TEMPO element: a constant tempo from its start beat on. */
class TempoSetting
{
public:
    TempoSetting (TempoSequence&, const juce::ValueTree&);

    juce::ValueTree state;

    BeatPosition getStartBeat() const;
    TimePosition getStartTime() const;
    double getBpm() const;
    float getCurve() const;
    double getSecondsPerBeat() const { return 60.0 / getBpm(); }

    /** Clamps to 20..300. Changing the first tempo keeps every clip at its beats. */
    void setBpm (double);
    void setCurve (float);
    void setStartBeat (BeatPosition);

    static constexpr double minBPM = 20.0, maxBPM = 300.0;

private:
    TempoSequence& sequence;
};

/** One TIMESIG element. */
class TimeSigSetting
{
public:
    TimeSigSetting (TempoSequence&, const juce::ValueTree&);

    juce::ValueTree state;

    int getNumerator() const;
    int getDenominator() const;
    BeatPosition getStartBeat() const;
    TimePosition getStartTime() const;
    juce::String getStringTimeSig() const;

    /** Parses "n/d": n is limited to 1..99, d to a power of two 1..64; text that is
        not of that form leaves the signature unchanged. Returns true when it parsed. */
    bool setStringTimeSig (const juce::String&);
    void setNumerator (int);
    void setDenominator (int);

private:
    TempoSequence& sequence;
};

/** The Edit's tempo and time-signature sequence, a view over TEMPOSEQUENCE. */
class TempoSequence : private juce::ValueTree::Listener
{
public:
    explicit TempoSequence (Edit&);
    ~TempoSequence() override;

    /** Follows the given TEMPOSEQUENCE element; adds a 120 bpm tempo and a 4/4
        signature when it has none. */
    void setState (const juce::ValueTree&);

    Edit& edit;
    juce::ValueTree state;

    int getNumTempos() const { return static_cast<int> (tempos.size()); }
    TempoSetting* getTempo (int index) const;
    TempoSetting& getTempoAt (TimePosition) const;
    TempoSetting& getTempoAtBeat (BeatPosition) const;
    double getBpmAt (TimePosition t) const { return getTempoAt (t).getBpm(); }

    int getNumTimeSigs() const { return static_cast<int> (timeSigs.size()); }
    TimeSigSetting* getTimeSig (int index) const;
    TimeSigSetting& getTimeSigAt (TimePosition) const;
    TimeSigSetting& getTimeSigAtBeat (BeatPosition) const;

    TimeSigSetting& getFirstTimeSig() const { return *timeSigs.front(); }

    TempoSetting& insertTempo (BeatPosition, double bpm, float curve = 1.0f);
    TimeSigSetting& insertTimeSig (BeatPosition);
    void removeTempo (int index);
    void removeTimeSig (int index);

    BeatPosition toBeats (TimePosition t) const { return getTempoMap()->toBeats (t); }
    TimePosition toTime (BeatPosition b) const { return getTempoMap()->toTime (b); }

    /** The current immutable map (rebuilt on the message thread after changes). */
    std::shared_ptr<const TempoMap> getTempoMap() const;

    /** Brings the map up to date now; conversions call it themselves. */
    void updateTempoDataIfNeeded() const;

    /** The latest map, republished after every change on the message thread. Other
        threads load it once per block inside a SnapshotReadSection and use it until
        they leave it (see tempo::Sequence::Position). */
    const TempoMap* getPublishedTempoMap() const noexcept { return published.get(); }

    /** Builds the map of a TEMPOSEQUENCE tree (exposed for tests and copies). */
    static std::shared_ptr<const TempoMap> buildTempoMap (const juce::ValueTree& tempoSequenceState);

    /** Called by a TempoSetting before and after it changes the first tempo, so that
        clips keep their beat positions. */
    void firstTempoAboutToChange();
    void firstTempoChanged();

private:
    std::vector<std::unique_ptr<TempoSetting>> tempos;
    std::vector<std::unique_ptr<TimeSigSetting>> timeSigs;
    mutable std::shared_ptr<const TempoMap> tempoMap;
    mutable bool mapDirty = true;
    mutable PublishedSnapshot<TempoMap> published;

    struct ClipBeats;
    std::vector<ClipBeats> savedClipBeats;

    void rebuildSettingLists();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    JUCE_DECLARE_NON_COPYABLE (TempoSequence)
};

namespace tempo
{
/** Real-time reads of an Edit's tempo map. */
class Sequence
{
public:
    /** A playhead over the latest published map: built on the message thread, moved
        with set() on the audio or render thread without allocating or locking (inside
        a SnapshotReadSection there; it keeps no pointer to the map between calls). */
    class Position
    {
    public:
        explicit Position (const TempoSequence& s) noexcept : sequence (&s) { set (TimePosition()); }

        void set (TimePosition t) noexcept
        {
            time = t;

            if (auto* map = sequence->getPublishedTempoMap())
            {
                auto& section = map->sectionAtTime (t.inSeconds());
                bpm = section.bpm;
                beats = section.startBeat + (t.inSeconds() - section.startTime) / section.secondsPerBeat;
                auto& sig = map->timeSigAtBeat (beats);
                numerator = sig.numerator;
                denominator = sig.denominator;
            }
        }

        TimePosition getTime() const noexcept { return time; }
        double getTempo() const noexcept { return bpm; }
        BeatPosition getBeats() const noexcept { return BeatPosition::fromBeats (beats); }
        int getNumerator() const noexcept { return numerator; }
        int getDenominator() const noexcept { return denominator; }

    private:
        const TempoSequence* sequence;
        TimePosition time;
        double bpm = 120.0, beats = 0.0;
        int numerator = 4, denominator = 4;
    };
};
} // namespace tempo
} // namespace audioengine
