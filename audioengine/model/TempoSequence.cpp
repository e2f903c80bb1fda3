/*
 * Keeps three things in step: the tempo and signature elements of a ValueTree, sorted setting
 * objects over them, and an immutable map between beats and seconds. Setters write only to the
 * tree; the synchronous listener callbacks then re-sort the settings where needed, build a fresh
 * map and publish it for other threads. setState must run before the lookups, since it ensures
 * there is a tempo and a signature to find. When the first tempo changes, setBpm brackets the
 * write with two calls that save the clips' beats and restore them under the new map.
 */
#include "audioengine/model/TempoSequence.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
//==============================================================================
TempoMap::TempoMap (std::vector<Section> sectionsByBeat, std::vector<TimeSig> timeSigs)
    : sections (std::move (sectionsByBeat)), signatures (std::move (timeSigs))
{
    // The lookups index element 0 without a check, so neither list may stay empty.
    if (sections.empty())
        sections.push_back ({});

    if (signatures.empty())
        signatures.push_back ({});

    // Each section's start time follows from the one before it; the first section
    // starts at the time of its own beat at its own tempo (beat 0 = time 0).
    for (auto& s : sections)
        s.secondsPerBeat = 60.0 / s.bpm;

    sections.front().startTime = sections.front().startBeat * sections.front().secondsPerBeat;

    for (size_t i = 1; i < sections.size(); ++i)
    {
        auto& prev = sections[i - 1];
        // With 120 bpm from beat 0 and 60 bpm from beat 8, the second section starts at 0 + 8 *
        // 0.5 = 4 seconds.
        sections[i].startTime = prev.startTime + (sections[i].startBeat - prev.startBeat) * prev.secondsPerBeat;
    }
}

const TempoMap::Section& TempoMap::sectionAtTime (double seconds) const noexcept
{
    size_t i = 0;
    // Start times rise with the index because the sections are sorted by beat. A time exactly on a
    // boundary belongs to the later section, and of several sections at one beat the last wins.
    while (i + 1 < sections.size() && sections[i + 1].startTime <= seconds)
        ++i;
    return sections[i];
}

const TempoMap::Section& TempoMap::sectionAtBeat (double beats) const noexcept
{
    size_t i = 0;
    while (i + 1 < sections.size() && sections[i + 1].startBeat <= beats)
        ++i;
    return sections[i];
}

const TempoMap::TimeSig& TempoMap::timeSigAtBeat (double beats) const noexcept
{
    size_t i = 0;
    while (i + 1 < signatures.size() && signatures[i + 1].startBeat <= beats)
        ++i;
    return signatures[i];
}

double TempoMap::toBeats (double seconds) const noexcept
{
    auto& s = sectionAtTime (seconds);
    // Continuing the example of 120 then 60 bpm, 6 seconds gives 8 + (6 - 4) / 1 = beat 10. A time
    // before the first section extends that section's tempo backwards.
    return s.startBeat + (seconds - s.startTime) / s.secondsPerBeat;
}

double TempoMap::toSeconds (double beats) const noexcept
{
    auto& s = sectionAtBeat (beats);
    return s.startTime + (beats - s.startBeat) * s.secondsPerBeat;
}

//==============================================================================
TempoSetting::TempoSetting (TempoSequence& seq, const juce::ValueTree& v) : state (v), sequence (seq) {}

BeatPosition TempoSetting::getStartBeat() const  { return BeatPosition::fromBeats (state[IDs::startBeat]); }
TimePosition TempoSetting::getStartTime() const  { return sequence.toTime (getStartBeat()); }
float TempoSetting::getCurve() const             { return state.getProperty (IDs::curve, 1.0f); }

double TempoSetting::getBpm() const
{
    // Clamped on reading too, as the tree may hold a value that did not come through setBpm.
    // buildTempoMap applies the same limits, so setting and map agree.
    return juce::jlimit (minBPM, maxBPM, static_cast<double> (state.getProperty (IDs::bpm, 120.0)));
}

void TempoSetting::setBpm (double newBpm)
{
    // The finite check comes before the clamp: NaN and infinity become 120, not a limit.
    newBpm = juce::jlimit (minBPM, maxBPM, std::isfinite (newBpm) ? newBpm : 120.0);

    // A missing bpm property reads as 120, so setting 120 is still written out in that case.
    if (getBpm() == newBpm && state.hasProperty (IDs::bpm))
        return;

    // Only the first tempo takes the clips along; a change to a later one leaves their stored
    // times alone.
    const bool isFirst = sequence.getNumTempos() > 0 && sequence.getTempo (0) == this;

    // Must run before the write, while the map still converts with the old tempo.
    if (isFirst)
        sequence.firstTempoAboutToChange();

    // The listener rebuilds the map inside this call, so firstTempoChanged already sees the new
    // tempo.
    state.setProperty (IDs::bpm, newBpm, nullptr);

    if (isFirst)
        sequence.firstTempoChanged();
}

void TempoSetting::setCurve (float c)                 { state.setProperty (IDs::curve, c, nullptr); }
// The write re-sorts the sequence's settings, so this object may have another index afterwards.
void TempoSetting::setStartBeat (BeatPosition b)      { state.setProperty (IDs::startBeat, b.inBeats(), nullptr); }

//==============================================================================
TimeSigSetting::TimeSigSetting (TempoSequence& seq, const juce::ValueTree& v) : state (v), sequence (seq) {}

int TimeSigSetting::getNumerator() const          { return juce::jlimit (1, 99, static_cast<int> (state.getProperty (IDs::numerator, 4))); }
int TimeSigSetting::getDenominator() const        { return juce::jlimit (1, 64, static_cast<int> (state.getProperty (IDs::denominator, 4))); }
BeatPosition TimeSigSetting::getStartBeat() const { return BeatPosition::fromBeats (state[IDs::startBeat]); }
TimePosition TimeSigSetting::getStartTime() const { return sequence.toTime (getStartBeat()); }

juce::String TimeSigSetting::getStringTimeSig() const
{
    return juce::String (getNumerator()) + "/" + juce::String (getDenominator());
}

static int nearestPowerOfTwoDenominator (int d)
{
    int best = 1;
    // The strict comparison lets the smaller power win a tie: 6 is as far from 4 as from 8 and
    // gives 4, while 7 gives 8.
    for (int p = 1; p <= 64; p *= 2)
        if (std::abs (p - d) < std::abs (best - d))
            best = p;
    return best;
}

bool TimeSigSetting::setStringTimeSig (const juce::String& text)
{
    auto trimmed = text.trim();
    auto slash = trimmed.indexOfChar ('/');

    // Covers both a missing slash (-1) and text that starts with one (0).
    if (slash <= 0)
        return false;

    auto numText = trimmed.substring (0, slash).trim();
    auto denText = trimmed.substring (slash + 1).trim();

    // The digit test passes on empty text, hence the separate empty checks. Six digits at most
    // keep the integer conversion from overflowing. A second slash, as in "4/4/4", fails the digit
    // test of the denominator.
    if (! numText.containsOnly ("0123456789") || ! denText.containsOnly ("0123456789")
         || numText.isEmpty() || denText.isEmpty() || numText.length() > 6 || denText.length() > 6)
        return false;

    // Both parts are validated by now, so a failed parse never changes just one of them.
    // Out-of-range numbers are adjusted, not refused: "200/3" becomes 99/2.
    setNumerator (numText.getIntValue());
    setDenominator (denText.getIntValue());
    return true;
}

void TimeSigSetting::setNumerator (int n)   { state.setProperty (IDs::numerator, juce::jlimit (1, 99, n), nullptr); }
void TimeSigSetting::setDenominator (int d) { state.setProperty (IDs::denominator, nearestPowerOfTwoDenominator (juce::jlimit (1, 64, d)), nullptr); }

//==============================================================================
struct TempoSequence::ClipBeats
{
    // The end is kept as a beat, not as a length in seconds, because a clip may span several
    // tempos.
    juce::ValueTree clip;
    double startBeat, endBeat;
};

TempoSequence::TempoSequence (Edit& e) : edit (e) {}

TempoSequence::~TempoSequence()
{
    state.removeListener (this);
}

void TempoSequence::setState (const juce::ValueTree& v)
{
    // Detached first, because assigning to a ValueTree that has listeners calls
    // valueTreeRedirected, which would rebuild the lists before the defaults are in place.
    state.removeListener (this);
    state = v;

    if (! state.getChildWithName (IDs::TEMPO).isValid())
    {
        juce::ValueTree tempo (IDs::TEMPO);
        tempo.setProperty (IDs::startBeat, 0.0, nullptr);
        tempo.setProperty (IDs::bpm, 120.0, nullptr);
        tempo.setProperty (IDs::curve, 1.0f, nullptr);
        state.appendChild (tempo, nullptr);
    }

    if (! state.getChildWithName (IDs::TIMESIG).isValid())
    {
        juce::ValueTree sig (IDs::TIMESIG);
        sig.setProperty (IDs::numerator, 4, nullptr);
        sig.setProperty (IDs::denominator, 4, nullptr);
        sig.setProperty (IDs::startBeat, 0.0, nullptr);
        state.appendChild (sig, nullptr);
    }

    // Attached after the defaults are added, so they cause no callbacks and a single rebuild
    // follows.
    state.addListener (this);
    rebuildSettingLists();
}

void TempoSequence::rebuildSettingLists()
{
    auto byBeat = [] (const juce::ValueTree& a, const juce::ValueTree& b)
    { return static_cast<double> (a[IDs::startBeat]) < static_cast<double> (b[IDs::startBeat]); };

    std::vector<juce::ValueTree> tempoTrees, sigTrees;
    for (auto child : state)
    {
        if (child.hasType (IDs::TEMPO))   tempoTrees.push_back (child);
        if (child.hasType (IDs::TIMESIG)) sigTrees.push_back (child);
    }

    // Stable, so elements at the same beat keep their tree order. buildTempoMap sorts the same
    // way, which keeps setting indices in line with map sections.
    std::stable_sort (tempoTrees.begin(), tempoTrees.end(), byBeat);
    std::stable_sort (sigTrees.begin(), sigTrees.end(), byBeat);

    // Keep the setting objects of elements that are still there.
    auto reuse = [this] (auto& list, const std::vector<juce::ValueTree>& trees)
    {
        std::remove_reference_t<decltype (list)> next;
        for (auto& t : trees)
        {
            // Trees compare by identity, not content, so two elements with equal values keep
            // separate settings. Entries already moved out are null and must be skipped.
            auto it = std::find_if (list.begin(), list.end(), [&] (auto& s) { return s != nullptr && s->state == t; });
            if (it != list.end())
                next.push_back (std::move (*it));
            else
                next.push_back (std::make_unique<typename std::remove_reference_t<decltype (*list.front())>> (*this, t));
        }
        // Settings whose element is gone are destroyed here; pointers to them held elsewhere
        // become invalid. Reused ones keep their address.
        list = std::move (next);
    };

    reuse (tempos, tempoTrees);
    reuse (timeSigs, sigTrees);
    mapDirty = true;
    updateTempoDataIfNeeded();
}

TempoSetting* TempoSequence::getTempo (int index) const
{
    return juce::isPositiveAndBelow (index, getNumTempos()) ? tempos[static_cast<size_t> (index)].get() : nullptr;
}

TimeSigSetting* TempoSequence::getTimeSig (int index) const
{
    return juce::isPositiveAndBelow (index, getNumTimeSigs()) ? timeSigs[static_cast<size_t> (index)].get() : nullptr;
}

TempoSetting& TempoSequence::getTempoAtBeat (BeatPosition b) const
{
    // Same rule as the map lookups: a beat before the second tempo, even a negative one, gives the
    // first. The list must not be empty.
    size_t i = 0;
    while (i + 1 < tempos.size() && tempos[i + 1]->getStartBeat() <= b)
        ++i;
    return *tempos[i];
}

TempoSetting& TempoSequence::getTempoAt (TimePosition t) const      { return getTempoAtBeat (toBeats (t)); }

TimeSigSetting& TempoSequence::getTimeSigAtBeat (BeatPosition b) const
{
    size_t i = 0;
    while (i + 1 < timeSigs.size() && timeSigs[i + 1]->getStartBeat() <= b)
        ++i;
    return *timeSigs[i];
}

TimeSigSetting& TempoSequence::getTimeSigAt (TimePosition t) const  { return getTimeSigAtBeat (toBeats (t)); }

// Returns the setting that the listener creates while the element is appended; no setting is made
// here directly.
TempoSetting& TempoSequence::insertTempo (BeatPosition beat, double bpm, float curveValue)
{
    juce::ValueTree tempo (IDs::TEMPO);
    tempo.setProperty (IDs::startBeat, beat.inBeats(), nullptr);
    tempo.setProperty (IDs::bpm, juce::jlimit (TempoSetting::minBPM, TempoSetting::maxBPM, bpm), nullptr);
    tempo.setProperty (IDs::curve, curveValue, nullptr);
    state.appendChild (tempo, nullptr);

    // Searched by element, as sorting may have put the new setting anywhere in the list.
    for (auto& t : tempos)
        if (t->state == tempo)
            return *t;

    jassertfalse;
    return *tempos.front();
}

TimeSigSetting& TempoSequence::insertTimeSig (BeatPosition beat)
{
    // The new signature copies the one in force at that beat, so inserting inside a 7/8 stretch
    // gives 7/8 until it is changed.
    auto& current = getTimeSigAtBeat (beat);
    juce::ValueTree sig (IDs::TIMESIG);
    sig.setProperty (IDs::numerator, current.getNumerator(), nullptr);
    sig.setProperty (IDs::denominator, current.getDenominator(), nullptr);
    sig.setProperty (IDs::startBeat, beat.inBeats(), nullptr);
    state.appendChild (sig, nullptr);

    for (auto& s : timeSigs)
        if (s->state == sig)
            return *s;

    jassertfalse;
    return *timeSigs.front();
}

void TempoSequence::removeTempo (int index)
{
    // Out-of-range indices are ignored. A successful removal also destroys the setting object,
    // through the listener.
    if (index > 0 && index < getNumTempos())   // the first one always stays
        state.removeChild (tempos[static_cast<size_t> (index)]->state, nullptr);
}

void TempoSequence::removeTimeSig (int index)
{
    // Index 0 is refused because getFirstTimeSig and the lookups dereference the first entry
    // unchecked.
    if (index > 0 && index < getNumTimeSigs())
        state.removeChild (timeSigs[static_cast<size_t> (index)]->state, nullptr);
}

std::shared_ptr<const TempoMap> TempoSequence::buildTempoMap (const juce::ValueTree& v)
{
    std::vector<TempoMap::Section> sections;
    std::vector<TempoMap::TimeSig> sigs;

    // Children may come in any order and of other types; those are skipped, and sorting follows
    // below, as TempoMap needs its sections by beat.
    for (auto child : v)
    {
        if (child.hasType (IDs::TEMPO))
        {
            TempoMap::Section s;
            s.startBeat = child[IDs::startBeat];
            s.bpm = juce::jlimit (TempoSetting::minBPM, TempoSetting::maxBPM, static_cast<double> (child.getProperty (IDs::bpm, 120.0)));
            sections.push_back (s);
        }
        else if (child.hasType (IDs::TIMESIG))
        {
            TempoMap::TimeSig s;
            s.startBeat = child[IDs::startBeat];
            s.numerator = juce::jlimit (1, 99, static_cast<int> (child.getProperty (IDs::numerator, 4)));
            s.denominator = juce::jlimit (1, 64, static_cast<int> (child.getProperty (IDs::denominator, 4)));
            sigs.push_back (s);
        }
    }

    std::stable_sort (sections.begin(), sections.end(), [] (auto& a, auto& b) { return a.startBeat < b.startBeat; });
    std::stable_sort (sigs.begin(), sigs.end(), [] (auto& a, auto& b) { return a.startBeat < b.startBeat; });
    return std::make_shared<const TempoMap> (std::move (sections), std::move (sigs));
}

void TempoSequence::updateTempoDataIfNeeded() const
{
    if (mapDirty || tempoMap == nullptr)
    {
        // A new object replaces the old map, so a caller still holding the earlier shared pointer
        // keeps a consistent one.
        tempoMap = buildTempoMap (state);
        mapDirty = false;
        published.publish (tempoMap);
    }
}

std::shared_ptr<const TempoMap> TempoSequence::getTempoMap() const
{
    updateTempoDataIfNeeded();
    return tempoMap;
}

//==============================================================================
void TempoSequence::firstTempoAboutToChange()
{
    // Drops anything left from an earlier call, so that only the present clip positions are
    // restored.
    savedClipBeats.clear();
    auto map = getTempoMap();

    for (auto* track : getAudioTracks (edit))
    {
        for (auto* clip : track->getClips())
        {
            // Clips store seconds, so the old map is needed here to learn their beats. At 120 bpm
            // a clip from 2 to 3 seconds is saved as beats 4 to 6.
            auto pos = clip->getPosition();
            savedClipBeats.push_back ({ clip->state, map->toBeats (pos.getStart().inSeconds()), map->toBeats (pos.getEnd().inSeconds()) });
        }
    }
}

void TempoSequence::firstTempoChanged()
{
    auto map = getTempoMap();

    // Clips keep their beats: start and end move with the tempo; the offset (a time
    // into the source) stays, so wave clips are not stretched.
    for (auto& saved : savedClipBeats)
    {
        saved.clip.setProperty (IDs::start, map->toSeconds (saved.startBeat), nullptr);
        // Both ends are converted separately, since tempos inside the clip matter. Beats 4 to 6 at
        // a new 60 bpm give a start of 4 seconds and a length of 6 - 4 = 2.
        saved.clip.setProperty (IDs::length, map->toSeconds (saved.endBeat) - map->toSeconds (saved.startBeat), nullptr);
    }

    savedClipBeats.clear();
}

void TempoSequence::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    // Callbacks also arrive for the element itself and for deeper descendants; only its direct
    // children hold tempos and signatures.
    if (v.getParent() == state)
    {
        // Of the properties, only the start beat can alter the sort order; for the others a new
        // map is enough.
        if (property == IDs::startBeat)
            rebuildSettingLists();

        mapDirty = true;
        updateTempoDataIfNeeded();   // running graphs see the new map at their next block
    }
}

void TempoSequence::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent == state)
        rebuildSettingLists();
}

void TempoSequence::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int)
{
    if (parent == state)
        rebuildSettingLists();
}

void TempoSequence::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // Tree order decides between elements at the same beat, so a reorder can change which one is
    // in force.
    if (parent == state)
        rebuildSettingLists();
}

void TempoSequence::valueTreeRedirected (juce::ValueTree&)
{
    // Reached when `state` is pointed at another tree while this object listens; setState detaches
    // first and rebuilds by itself.
    rebuildSettingLists();
}
} // namespace audioengine
