// The crash blocklists and the evidence a crashed run leaves for the next start.

#include "pluginscan/PluginScanner.h"

#include "foundation/FileReplacement.h"
#include "inserts/PluginCatalogKeys.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/EvidenceFiles.h"
#include "pluginscan/MeasurementMarker.h"
#include "pluginscan/MeasurementPluginGuard.h"
#include "pluginscan/PluginFaultRecord.h"

#include <iostream>

namespace
{
/** A blocklist is a few hundred short lines; anything far larger is not ours. */
constexpr std::int64_t maxListBytes = 1 << 20;

/** The lines of a text list; none when the file is missing, a folder, too large or unreadable. */
juce::StringArray readLines (const juce::File& file)
{
    juce::StringArray lines;

    // Text that could not be read leaves the list empty, so callers cannot tell a failed read from
    // an empty file.
    if (const auto text = quillmoor::pluginevidence::readText (file, maxListBytes))
        lines.addLines (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())));

    return lines;
}

/** Trimmed, non-empty lines without repeats. */
juce::StringArray readIdList (const juce::File& file)
{
    juce::StringArray ids;

    for (const auto& line : readLines (file))
        if (const auto id = line.trim(); id.isNotEmpty())
            ids.addIfNotAlreadyThere (id);

    return ids;
}

/** Whether an editor pedal's key, a description's identifier string, names the plug-in of
    `fileOrIdentifier`: the key ends in that file's hash and the plug-in's unique id. */
bool editorKeyNamesPlugin (const juce::String& key, const juce::String& fileOrIdentifier)
{
    const auto uidDash = key.lastIndexOfChar ('-');

    // Rejects a key without a dash, or with nothing in front of its only dash.
    if (uidDash <= 0)
        return false;

    // A path alone does not give the unique id, so it is taken from the key: an ending of
    // "-1a2b3c" becomes 0x1a2b3c, or 1715004. That leaves the file's hash as the part really
    // tested; name and format play no role in the match.
    juce::PluginDescription description;
    description.fileOrIdentifier = fileOrIdentifier;
    description.uniqueId = key.substring (uidDash + 1).getHexValue32();
    return description.matchesIdentifierString (key);
}

/** UTF-8, CR LF between lines and none after the last; an empty list is an empty file. */
bool writeLines (const juce::File& file, const juce::StringArray& lines)
{
    return quillmoor::files::replaceFileContent (file, lines.joinIntoString ("\r\n").toStdString());
}

// The wording switches between one and several plug-ins. The caller makes sure that the list is
// not empty.
juce::String describeNewlyBlocked (const std::vector<quillmoor::measurementguard::PluginEntry>& blocked)
{
    const bool one = blocked.size() < 2;

    return quillmoor::measurementguard::describe (blocked)
           + (one ? " crashed and closed Quillmoor Pro. It's" : " crashed and closed Quillmoor Pro. They're")
           + " now blocked so your sessions open and play safely: " + (one ? "its" : "their")
           + " inserts stay in their slots, inactive, with their settings kept. To try " + (one ? "it" : "them")
           + " again, choose Unblock next to " + (one ? "it" : "them") + " in Settings > Plug-ins, under Crash-Blocked Plugins.";
}
} // namespace

// The order matters. The lists must be loaded before later steps add to them and save them, and
// the pedal is judged before the crash record so that its result can hold back a second block for
// the same crash.
void PluginScanner::evaluateStartupEvidence()
{
    loadBlocklistFiles();
    actOnPreviousRun (actOnInstantiationPedal());
}

void PluginScanner::loadBlocklistFiles()
{
    // Without the main blocklist the other two files are not read, since their entries only count
    // for ids on that list.
    if (! quillmoor::pluginevidence::existsAsFile (getInstantiationBlocklistFile()))
        return;

    // The lock is re-entrant, so the refresh called below can take it again on this thread.
    const juce::ScopedLock sl (blocklistLock);
    instantiationBlocklist = readIdList (getInstantiationBlocklistFile());

    if (quillmoor::pluginevidence::existsAsFile (getBlockedCopiesFile()))
    {
        for (const auto& line : readLines (getBlockedCopiesFile()))
        {
            // Each line is an id, a tab and a copy key. Only the first tab splits it, and a line
            // without one is skipped.
            const auto tab = line.indexOfChar ('\t');

            if (tab < 0)
                continue;

            const auto id = line.substring (0, tab);
            const auto key = line.substring (tab + 1);

            // Lines for ids no longer on the blocklist are ignored, so leftovers in this file
            // cannot block a plug-in.
            if (id.isNotEmpty() && key.isNotEmpty() && instantiationBlocklist.contains (id))
                blockedCopyKeys[id].addIfNotAlreadyThere (key);
        }
    }

    // Must follow the reading above: it may rewrite the file from the map, and keys not yet loaded
    // would be lost.
    refreshBlockedCopyKeys();

    // Keeps the playback ids a subset of the blocklist; they only change the wording of a block
    // that already exists.
    if (quillmoor::pluginevidence::existsAsFile (getPlaybackCrashBlocklistFile()))
        for (const auto& id : readIdList (getPlaybackCrashBlocklistFile()))
            if (instantiationBlocklist.contains (id))
                playbackCrashedIds.add (id);
}

// Returns true when the pedal accounted for the end of the previous run, either by blocking the
// plug-in or by leaving the matter to the editor pedal. actOnPreviousRun then adds no blocks.
bool PluginScanner::actOnInstantiationPedal()
{
    const auto pedal = getInstantiationPedalFile();

    if (! quillmoor::pluginevidence::existsAsFile (pedal))
        return false;

    const auto text = quillmoor::pluginevidence::readText (pedal, maxListBytes);
    const auto id = text ? juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())).trim() : juce::String();
    // Deleted before any decision is made, so the same pedal is not judged again at the next
    // start.
    pedal.deleteFile();

    if (id.isEmpty())
        return false;

    // The insert slots keep the pedal a little while after a successful creation; a
    // clean quit inside that while leaves it behind although nothing crashed.
    const auto endedCleanly = options.previousRunEndedCleanly ? options.previousRunEndedCleanly() : std::nullopt;

    // An unknown answer, or no callback to ask, counts as not clean, so the checks go on.
    if (endedCleanly.value_or (false))
    {
        std::cout << "[PluginScanner] instantiate pedal left by a cleanly ended run; not blocking " << id << std::endl;
        return false;
    }

    // An instance whose editor was opening had been made: the editor pedal, which names it,
    // is the better evidence, and the editor alone is held back at the next start.
    if (editorPedalNames (id))
    {
        std::cout << "[PluginScanner] the previous run ended while the editor of " << id
                  << " was opening; its editor is held back, not the plug-in" << std::endl;
        // True although nothing was added to the blocklist: it stops actOnPreviousRun from
        // blocking the plug-in for the same crash.
        return true;
    }

    const juce::ScopedLock sl (blocklistLock);

    if (! instantiationBlocklist.contains (id))
        instantiationBlocklist.add (id);

    saveInstantiationBlocklist();
    return true;
}

bool PluginScanner::editorPedalNames (const juce::String& fileOrIdentifier) const
{
    if (! quillmoor::pluginevidence::existsAsFile (getEditorPedalFile()))
        return false;

    // The key is the text before the first tab, or the whole line if there is none. One matching
    // line is enough.
    for (const auto& line : readLines (getEditorPedalFile()))
        if (editorKeyNamesPlugin (line.upToFirstOccurrenceOf ("\t", false, false).trim(), fileOrIdentifier))
            return true;

    return false;
}

void PluginScanner::actOnPreviousRun (bool pedalNamedPlugin)
{
    namespace pf = quillmoor::pluginfault;
    namespace mg = quillmoor::measurementguard;

    const auto folder = quillmoor::pluginscan::applicationDataFolder();
    // The record is read before its files are deleted, and they are deleted whatever the verdict,
    // so one crash is judged at one start only.
    const auto previous = pf::readPreviousRun (folder);
    folder.getChildFile (pf::faultRecordFileName).deleteFile();
    folder.getChildFile (pf::moduleMapFileName).deleteFile();

    if (! previous.crashed)
        return;

    const auto& verdict = previous.verdict;
    std::cout << "[Quillmoor][plugin-fault] previous run crashed: " << pf::verdictKindName (verdict.kind) << " (frame "
              << verdict.frameIndex << ", code " << verdict.code << ")" << std::endl;

    // Blocks come only from a verdict that names plug-ins, and only if the pedal has not already
    // explained the crash.
    if (verdict.kind != pf::Verdict::plugin || pedalNamedPlugin)
        return;

    // When the measurement marker is present, this method blocks nothing.
    if (mg::readMarker (folder.getChildFile (mg::markerFileName)).present)
        return;

    juce::StringArray editorKeys;

    if (quillmoor::pluginevidence::existsAsFile (getEditorPedalFile()))
        for (const auto& line : readLines (getEditorPedalFile()))
            editorKeys.add (line.upToFirstOccurrenceOf ("\t", false, false).trim());

    // The verdict gives a file, while the editor pedal holds keys, so the modules loaded in the
    // previous run link the two: an entry with the culprit's identifier and a key from the pedal
    // means its editor was opening.
    const auto editorWasOpening = [&] (const mg::PluginEntry& culprit)
    {
        if (editorKeys.isEmpty())
            return false;

        for (const auto& loaded : previous.modules.plugins)
            if (loaded.identifier == culprit.identifier && editorKeys.contains (loaded.key))
                return true;

        return false;
    };

    std::vector<mg::PluginEntry> newlyBlocked;
    // Held to the end, because both lists and the startup notices are shared under this lock. The
    // save calls below take it again.
    const juce::ScopedLock sl (blocklistLock);

    for (const auto& culprit : verdict.plugins)
    {
        // A culprit whose editor was opening is not blocked as a whole; others in the same verdict
        // still are.
        if (editorWasOpening (culprit))
            continue;

        // The id goes on both lists, because blockDetailLocked reports a playback crash only for
        // ids that are also on the blocklist.
        instantiationBlocklist.addIfNotAlreadyThere (culprit.identifier);
        playbackCrashedIds.addIfNotAlreadyThere (culprit.identifier);
        newlyBlocked.push_back (culprit);
    }

    if (newlyBlocked.empty())
        return;

    saveInstantiationBlocklist();
    writePlaybackCrashList();

    // The unique_ptr owns the object until release passes it to the var, which then keeps it alive
    // by reference count.
    auto notice = std::make_unique<juce::DynamicObject>();
    notice->setProperty ("code", "plugin-crashed-while-playing");
    notice->setProperty ("title", "A plug-in closed Quillmoor Pro");
    notice->setProperty ("message", describeNewlyBlocked (newlyBlocked));
    startupNotices.add (juce::var (notice.release()));
}

//==============================================================================
void PluginScanner::saveInstantiationBlocklist()
{
    // Several callers already hold this lock; taking it again is fine because it is re-entrant.
    const juce::ScopedLock sl (blocklistLock);
    getInstantiationBlocklistFile().getParentDirectory().createDirectory();
    writeLines (getInstantiationBlocklistFile(), instantiationBlocklist);
    // The refresh follows the list change so that copy keys are matched against the new set of
    // ids.
    refreshBlockedCopyKeys();
    ++blocklistGeneration;
}

void PluginScanner::writePlaybackCrashList() const
{
    const juce::ScopedLock sl (blocklistLock);
    writeLines (getPlaybackCrashBlocklistFile(), playbackCrashedIds);
}

// Brings the copy keys in line with the blocklist: keys of ids no longer blocked go, and keys
// found in the current plug-in list are added. Keys of an id that stays blocked are not removed,
// so its copies remain recognisable after it has left the plug-in list.
void PluginScanner::refreshBlockedCopyKeys()
{
    const juce::ScopedLock sl (blocklistLock);
    bool changed = false;

    for (auto it = blockedCopyKeys.begin(); it != blockedCopyKeys.end();)
    {
        // The iterator moves on only when the entry stays; erase already returns the next one.
        if (instantiationBlocklist.contains (it->first))
        {
            ++it;
        }
        else
        {
            it = blockedCopyKeys.erase (it);
            changed = true;
        }
    }

    if (! instantiationBlocklist.isEmpty())
    {
        std::map<juce::String, juce::StringArray> found;

        for (const auto& type : getPluginTypesSnapshot())
            if (instantiationBlocklist.contains (type.fileOrIdentifier))
                found[type.fileOrIdentifier].addIfNotAlreadyThere (quillmoor::catalog::copyGroupKey (type));

        for (const auto& [id, keys] : found)
        {
            auto& entry = blockedCopyKeys[id];

            for (const auto& key : keys)
            {
                if (! entry.contains (key))
                {
                    entry.add (key);
                    changed = true;
                }
            }
        }
    }

    // With nothing new there is no write, so repeated refreshes do not touch the disk.
    if (! changed)
        return;

    juce::StringArray lines;

    for (const auto& [id, keys] : blockedCopyKeys)
        for (const auto& key : keys)
            lines.add (id + "\t" + key);

    // The folder is not created here; saveInstantiationBlocklist does that before it calls this
    // method.
    if (getBlockedCopiesFile().getParentDirectory().isDirectory())
        writeLines (getBlockedCopiesFile(), lines);
}

//==============================================================================
juce::StringArray PluginScanner::copyKeysOf (const juce::String& id) const
{
    {
        const juce::ScopedLock sl (blocklistLock);

        // Stored keys come first, because they still answer for a blocked file that the plug-in
        // list no longer holds. The list is searched only when there are none.
        if (const auto entry = blockedCopyKeys.find (id); entry != blockedCopyKeys.end())
            return entry->second;
    }

    juce::StringArray keys;

    for (const auto& type : getPluginTypesSnapshot())
        if (type.fileOrIdentifier == id)
            keys.addIfNotAlreadyThere (quillmoor::catalog::copyGroupKey (type));

    return keys;
}

// Tests the file itself first, then its copy key. If A is blocked with key k1, a description from
// another path whose key is also k1 is blocked too.
bool PluginScanner::isInstantiationBlocked (const juce::PluginDescription& description) const
{
    const juce::ScopedLock sl (blocklistLock);

    if (instantiationBlocklist.contains (description.fileOrIdentifier))
        return true;

    // Saves working out the key when there is nothing to compare it with.
    if (blockedCopyKeys.empty())
        return false;

    const auto key = quillmoor::catalog::copyGroupKey (description);

    for (const auto& [id, keys] : blockedCopyKeys)
        if (keys.contains (key))
            return true;

    return false;
}

juce::String PluginScanner::instantiationBlockDetail (const juce::PluginDescription& description) const
{
    const juce::ScopedLock sl (blocklistLock);

    if (instantiationBlocklist.contains (description.fileOrIdentifier))
        return blockDetailLocked (description.fileOrIdentifier);

    if (blockedCopyKeys.empty())
        return {};

    const auto key = quillmoor::catalog::copyGroupKey (description);

    // The description's own file is not on the list here, so the wording comes from the blocked
    // copy that shares its key.
    for (const auto& [id, keys] : blockedCopyKeys)
        if (keys.contains (key))
            return blockDetailLocked (id);

    return {};
}

juce::String PluginScanner::instantiationBlockDetail (const juce::String& id) const
{
    const juce::ScopedLock sl (blocklistLock);
    return blockDetailLocked (id);
}

// The caller must hold blocklistLock. An id that is not blocked gives an empty text.
juce::String PluginScanner::blockDetailLocked (const juce::String& id) const
{
    if (! instantiationBlocklist.contains (id))
        return {};

    return playbackCrashedIds.contains (id) ? "crashed while playing" : "crashed while loading";
}

std::vector<juce::StringArray> PluginScanner::instantiationBlockedGroups() const
{
    const juce::ScopedLock sl (blocklistLock);
    // The two vectors share an index: groupKeys[g] collects the keys of all members of groups[g].
    // With A holding k1, B holding k1 and k2, and C holding k2, B joins A and brings in k2, which
    // lets C join as well.
    std::vector<juce::StringArray> groups, groupKeys;

    for (const auto& id : instantiationBlocklist)
    {
        const auto keys = copyKeysOf (id);
        // A value equal to groups.size() means no group was found; it also ends the outer loop at
        // the first match.
        size_t found = groups.size();

        for (size_t g = 0; g < groups.size() && found == groups.size(); ++g)
            for (const auto& key : keys)
                if (groupKeys[g].contains (key))
                {
                    found = g;
                    break;
                }

        if (found < groups.size())
        {
            groups[found].add (id);
            groupKeys[found].addArray (keys);
        }
        else
        {
            groups.push_back (juce::StringArray (id));
            groupKeys.push_back (keys);
        }
    }

    return groups;
}

// Unblocks the id together with blocked copies that share a key with it. If A and B have k1 and C
// has k2, unblocking A also frees B and leaves C.
void PluginScanner::unblockInstantiationPlugin (const juce::String& id)
{
    const juce::ScopedLock sl (blocklistLock);
    const auto keys = copyKeysOf (id);
    juce::StringArray toUnblock (id);

    // The ids are collected before anything is removed, since the loop walks the very list that is
    // changed below and needs the stored keys intact.
    for (const auto& blocked : instantiationBlocklist)
        for (const auto& key : copyKeysOf (blocked))
            if (keys.contains (key))
            {
                toUnblock.addIfNotAlreadyThere (blocked);
                break;
            }

    bool changed = false;

    for (const auto& unblocked : toUnblock)
    {
        if (playbackCrashedIds.contains (unblocked))
        {
            playbackCrashedIds.removeString (unblocked);
            writePlaybackCrashList();
        }

        if (instantiationBlocklist.contains (unblocked))
        {
            instantiationBlocklist.removeString (unblocked);
            changed = true;
        }

        blockedCopyKeys.erase (unblocked);
    }

    // One save after the loop covers all removed ids; nothing is written if none was on the
    // blocklist.
    if (changed)
        saveInstantiationBlocklist();
}

juce::Array<juce::var> PluginScanner::takeStartupNotices()
{
    const juce::ScopedLock sl (blocklistLock);
    // Hands each notice over once: a second call returns an empty array unless new notices were
    // added. The explicit clear gives the moved-from member a known state.
    auto notices = std::move (startupNotices);
    startupNotices.clear();
    return notices;
}

juce::StringArray PluginScanner::getInstantiationBlocklist() const
{
    // Returns a copy made under the lock, so the caller can walk it while the list changes.
    const juce::ScopedLock sl (blocklistLock);
    return instantiationBlocklist;
}

juce::StringArray PluginScanner::getPlaybackCrashedIds() const
{
    const juce::ScopedLock sl (blocklistLock);
    return playbackCrashedIds;
}
