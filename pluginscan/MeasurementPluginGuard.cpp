/*
 * Keeps a marker file on disk while plug-ins are measured, and at the next start turns a leftover
 * one into blocklist entries and a notice. Each marker write or clear raises a generation count
 * and disarms the grace phase. A delayed clear acts only if its phase is still armed and the count
 * is unchanged, so it cannot delete a newer marker. The plug-in list is kept in memory between
 * writes, so it must be set before a marker is written.
 */
#include "pluginscan/MeasurementPluginGuard.h"

#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "pluginscan/EvidenceFiles.h"

#include <iostream>

namespace quillmoor::measurementguard
{
namespace
{
/** The guard has no lock; a call from another thread is a fault of the caller. */
void expectMessageThread (const char* operation)
{
    // Reports the wrong thread but does not stop the caller, whose operation still goes ahead. The
    // assertion fires in debug builds only.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    std::cerr << "[measurementguard] " << operation << " called off the message thread" << std::endl;
    jassertfalse;
}

bool writeSingleLineJson (const juce::File& file, const juce::var& value)
{
    return files::replaceFileContent (file, json::write (value, json::Layout::singleLine));
}

juce::var notice (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("code", "measurement-plugin-crashed");
    object->setProperty ("title", "A plug-in closed Quillmoor Pro");
    object->setProperty ("message", message);
    return juce::var (object);
}

bool contains (const std::vector<PluginEntry>& entries, const juce::String& identifier)
{
    // Name and format play no part: the same identifier under another name counts as already
    // listed.
    return std::any_of (entries.begin(), entries.end(), [&] (const auto& e) { return e.identifier == identifier; });
}
} // namespace

juce::String crashNoticeMessage (const std::vector<PluginEntry>& blamed)
{
    juce::StringArray names;

    for (const auto& entry : blamed)
        names.addIfNotAlreadyThere (displayName (entry));

    const bool several = blamed.size() >= 2;
    const juce::String pronoun = several ? "them" : "it";

    return "Quillmoor Pro closed while it was measuring loudness or tone with a copy of " + describe (blamed) + ". "
           + names.joinIntoString (", ") + (several ? " still play" : " still plays")
           + " in your sessions, but loudness and spectrum measurements no longer load " + pronoun
           + ": measuring a track that uses " + pronoun + " gives an error instead. You can allow " + pronoun
           + " again in Settings > Plug-ins, under Crash-Blocked Plugins.";
}

// The clock is kept by reference and must outlive the guard.
MeasurementPluginGuard::MeasurementPluginGuard (juce::File folder, const Clock& c) : directory (std::move (folder)), clock (c)
{
    expectMessageThread ("construction");
    loadBlocklist();
}

MeasurementPluginGuard::~MeasurementPluginGuard()
{
    // Stopped first, so no timer callback can reach a guard that is being taken apart. Clearing
    // the master reference then turns every outstanding weak reference into null.
    graceTimer.stopTimer();
    masterReference.clear();
}

void MeasurementPluginGuard::loadBlocklist()
{
    // A missing or malformed file reads as a void var, which gives an empty list.
    blocked = fromVar (pluginevidence::readJson (getBlocklistFile(), pluginevidence::maxMarkerBytes));
}

void MeasurementPluginGuard::saveBlocklist()
{
    directory.createDirectory();
    writeSingleLineJson (getBlocklistFile(), toVar (blocked));
}

void MeasurementPluginGuard::evaluateLeftoverMarker()
{
    expectMessageThread ("evaluateLeftoverMarker");
    const auto marker = getMarkerFile();

    if (! pluginevidence::existsAsFile (marker))
        return;

    const auto contents = readMarker (marker);
    std::vector<PluginEntry> blamed;

    // A whole-list marker cannot tell which plug-in was at work, so all are blamed. In per-plug-in
    // mode, a marker listing A, B and C with B loading blames B alone; with nothing loading it
    // blames none.
    if (! contents.perPlugin)
        blamed = contents.plugins;
    else if (contents.loading.has_value())
        blamed.push_back (*contents.loading);

    // Deleted even when nobody is blamed, so the same marker is not judged again at the next
    // start.
    marker.deleteFile();

    if (blamed.empty())
        return;

    // Skips identifiers already blocked, but the notice below still names every blamed plug-in.
    for (const auto& entry : blamed)
        if (! contains (blocked, entry.identifier))
            blocked.push_back (entry);

    saveBlocklist();
    notices.add (notice (crashNoticeMessage (blamed)));
}

juce::Array<juce::var> MeasurementPluginGuard::takeStartupNotices()
{
    expectMessageThread ("takeStartupNotices");
    return std::exchange (notices, {});
}

void MeasurementPluginGuard::unblock (const juce::String& identifier)
{
    expectMessageThread ("unblock");
    const auto before = blocked.size();
    std::erase_if (blocked, [&] (const auto& entry) { return entry.identifier == identifier; });

    // The file is rewritten only when an entry was removed.
    if (blocked.size() != before)
        saveBlocklist();
}

const std::vector<PluginEntry>& MeasurementPluginGuard::getBlocked() const
{
    expectMessageThread ("getBlocked");
    // The reference follows later changes: unblocking can invalidate iterators and element
    // references taken from it.
    return blocked;
}

void MeasurementPluginGuard::writeMarker (std::vector<PluginEntry> plugins)
{
    expectMessageThread ("writeMarker");
    // Must be set before the write, which takes its plug-in list from here.
    current = std::move (plugins);
    directory.createDirectory();
    writeMarkerFile (false, std::nullopt, "load");
}

void MeasurementPluginGuard::setMarkerPlugins (std::vector<PluginEntry> plugins)
{
    expectMessageThread ("setMarkerPlugins");
    current = std::move (plugins);
    directory.createDirectory();
}

void MeasurementPluginGuard::beginPerPluginMarker (std::vector<PluginEntry> plugins)
{
    expectMessageThread ("beginPerPluginMarker");
    current = std::move (plugins);
    directory.createDirectory();
    writeMarkerFile (true, std::nullopt, "load");
}

void MeasurementPluginGuard::writeMarkerFile (bool perPlugin, std::optional<PluginEntry> loading, const juce::String& phase)
{
    expectMessageThread ("writeMarkerFile");
    // Makes an earlier grace phase stale. Its timer may still run until the deadline, but armed at
    // 5 it then finds 6 and leaves the new marker alone.
    ++generation;
    graceArmed = false;

    auto* object = new juce::DynamicObject();
    object->setProperty ("startedAt", juce::Time::getCurrentTime().toISO8601 (true));
    object->setProperty ("mode", perPlugin ? "perPlugin" : "wholeList");
    object->setProperty ("phase", phase);
    object->setProperty ("plugins", toVar (current));

    // Left out when no plug-in is being handled, which reads back as no loading entry.
    if (loading.has_value())
        object->setProperty ("loading", toVar (*loading));

    writeSingleLineJson (getMarkerFile(), juce::var (object));
}

void MeasurementPluginGuard::clearMarker()
{
    expectMessageThread ("clearMarker");
    // Counts as a change like a write does, so a grace clear armed earlier cannot run afterwards.
    ++generation;
    graceArmed = false;
    current.clear();
    getMarkerFile().deleteFile();
}

void MeasurementPluginGuard::armGracePhase (int delayMs)
{
    expectMessageThread ("armGracePhase");
    // Must come before the two assignments below, because the write raises the generation and
    // disarms. From generation 4 it goes to 5, and 5 is what gets recorded.
    writeMarkerFile (false, std::nullopt, "grace");
    graceGeneration = generation;
    graceArmed = true;

    // No timer is needed here; any deadline left from an earlier phase is dropped before clearing.
    if (delayMs <= 0)
    {
        graceDeadlineMs.reset();
        graceTimer.stopTimer();
        graceDelayElapsed (this, generation);
        return;
    }

    graceDeadlineMs = clock.steadyMillis() + delayMs;
    // Looks about ten times per delay, within bounds: 2000 ms gives 200 ms, 50 ms gives 10 ms and
    // 10000 ms gives 250 ms. The clear can therefore come about one interval after the deadline.
    graceTimer.startTimer (std::clamp (delayMs / 10, 10, 250));
}

void MeasurementPluginGuard::checkGraceDeadline()
{
    if (! graceDeadlineMs.has_value() || clock.steadyMillis() < *graceDeadlineMs)
        return;

    // Reset before the clear, so a further call returns early.
    graceDeadlineMs.reset();
    graceTimer.stopTimer();
    graceDelayElapsed (this, graceGeneration);
}

void MeasurementPluginGuard::graceDelayElapsed (juce::WeakReference<MeasurementPluginGuard> guard, std::int64_t armedGeneration)
{
    // Null once the guard has been destroyed; nothing of it may be touched before this check.
    auto* g = guard.get();

    if (g == nullptr)
        return;

    expectMessageThread ("graceDelayElapsed");

    // The passed count must match both the current and the recorded one, so a call left over from
    // an earlier phase does nothing even when a new phase is armed.
    if (g->graceArmed && g->generation == armedGeneration && g->graceGeneration == armedGeneration)
        g->clearMarker();
}

void MeasurementPluginGuard::clearIfGraceStillArmed()
{
    expectMessageThread ("clearIfGraceStillArmed");

    // Does not wait for the deadline. A timer still running finds the phase disarmed later.
    if (graceArmed && generation == graceGeneration)
        clearMarker();
}

std::int64_t MeasurementPluginGuard::getGeneration() const { return generation; }
std::int64_t MeasurementPluginGuard::getGraceGeneration() const { return graceGeneration; }
bool MeasurementPluginGuard::isGraceArmed() const { return graceArmed; }
} // namespace quillmoor::measurementguard
