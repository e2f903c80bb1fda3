/*
 * Remembers which plug-in editors were being opened when a run ended abruptly. Arming an insert
 * writes its plug-in to the pedal file; disarming it, or surviving long enough for cleanUp, takes
 * it out again. A pedal file found by the next run is therefore evidence, and recoverLeftoverPedal
 * moves its entries into the lasting list that isListed consults. That recovery has to come before
 * the first arm, which overwrites the pedal.
 */
#include "pluginwindows/PluginEditorCrashGuard.h"

#include "diagnostics/ProgramLog.h"
#include "foundation/FileReplacement.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor
{
PluginEditorCrashGuard::PluginEditorCrashGuard (juce::File pedal, juce::File list) : pedalFile (std::move (pedal)), listFile (std::move (list)) {}

juce::Array<PluginEditorCrashGuard::Entry> PluginEditorCrashGuard::parseEntries (const juce::String& text)
{
    juce::Array<Entry> parsed;
    auto lines = juce::StringArray::fromLines (text.replace ("\r\n", "\n").replace ("\r", "\n"));
    // Text with too many lines is refused as a whole, not cut short.
    if (lines.size() > maximumLines)
        return parsed;

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
            continue;

        // The TAB is found before trimming: a line that starts with one names no plug-in.
        const auto tab = line.indexOfChar ('\t');
        const auto key = (tab >= 0 ? line.substring (0, tab) : line).trim();
        if (key.isEmpty())
            continue;

        const auto name = tab >= 0 ? line.substring (tab + 1).trim() : juce::String();
        // A line without a TAB, or with nothing after it, uses the key as the name too.
        parsed.add ({ key, name.isNotEmpty() ? name : key });
    }
    return parsed;
}

juce::String PluginEditorCrashGuard::formatEntries (const juce::Array<Entry>& list)
{
    juce::String text;
    // TABs and line breaks in a name become spaces, since they would split the entry when it is
    // read back. The key is written unchanged and must hold neither.
    for (const auto& e : list)
        text << e.key << "\t" << e.name.replaceCharacters ("\t\r\n", "   ") << "\n";
    return text;
}

juce::Array<PluginEditorCrashGuard::Entry> PluginEditorCrashGuard::readEntries (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};

    // A file that cannot be read, or that is not text, counts as having no entries.
    const auto read = untrusted::readFile (file, maximumFileBytes);
    if (! read.ok() || ! untrusted::isText (read.bytes))
        return {};

    return parseEntries (juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())));
}

bool PluginEditorCrashGuard::writeLines (const juce::File& file, const juce::Array<Entry>& list)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    // The file gets CRLF line ends; parseEntries turns them back.
    const auto text = formatEntries (list).replace ("\n", "\r\n").toStdString();
    return files::replaceFileContent (file, text);
}

void PluginEditorCrashGuard::loadListIfNeeded() const
{
    if (listLoaded)
        return;

    // Set before reading, so the file is read once per object, even when that yields nothing. From
    // then on the list in memory is the one that counts.
    listLoaded = true;
    entries = readEntries (listFile);
}

const juce::Array<PluginEditorCrashGuard::Entry>& PluginEditorCrashGuard::getEntries() const
{
    loadListIfNeeded();
    return entries;
}

bool PluginEditorCrashGuard::saveList() const
{
    // An empty list is stored as no file at all, and having none already counts as success.
    if (entries.isEmpty())
        return ! listFile.exists() || listFile.deleteFile();

    return writeLines (listFile, entries);
}

void PluginEditorCrashGuard::writePedal() const
{
    // The pedal file is there to show that something is armed, so it goes with the last armed
    // insert.
    if (armed.empty())
    {
        pedalFile.deleteFile();
        return;
    }

    juce::Array<Entry> lines;
    // Insert ids are left out; two inserts of one plug-in write two equal lines, which recovery
    // merges.
    for (const auto& [insertId, editor] : armed)
        lines.add ({ editor.key, editor.name });
    writeLines (pedalFile, lines);
}

juce::Array<PluginEditorCrashGuard::Entry> PluginEditorCrashGuard::recoverLeftoverPedal()
{
    loadListIfNeeded();

    juce::Array<Entry> added;
    if (untrusted::regularFileStatus (pedalFile) == untrusted::FileStatus::notAFile || ! pedalFile.exists())
        return added;

    for (const auto& e : readEntries (pedalFile))
    {
        // `entries` grows inside this loop, so a key repeated in the pedal is added once.
        const bool known = std::any_of (entries.begin(), entries.end(), [&] (const Entry& listed) { return listed.key == e.key; });
        if (! known)
        {
            entries.add (e);
            added.add (e);
        }
    }

    // The pedal is the only evidence until the list holds it.
    if (! added.isEmpty() && ! saveList())
    {
        logLine ("[InsertManager] could not save the editor crash list; its evidence stays for the next start");
        return added;
    }

    pedalFile.deleteFile();
    for (const auto& e : added)
        logLine ("[InsertManager] The previous run ended while the editor of " + e.name + " was opening; its editor now opens only on Open Anyway");
    return added;
}

bool PluginEditorCrashGuard::isListed (const juce::String& key) const
{
    loadListIfNeeded();
    return std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) { return e.key == key; });
}

void PluginEditorCrashGuard::arm (const juce::String& insertId, const juce::String& key, const juce::String& name, double nowMs)
{
    if (insertId.isEmpty() || key.isEmpty())
        return;

    // Arming the same insert again replaces its entry and restarts its survival time. The pedal is
    // written before this returns, so call it before the editor is opened.
    armed[insertId] = { key, name.isNotEmpty() ? name : key, nowMs };
    writePedal();
}

void PluginEditorCrashGuard::disarm (const juce::String& insertId)
{
    // Touches the pedal alone: a plug-in already on the crash list stays there.
    if (armed.erase (insertId) > 0)
        writePedal();
}

void PluginEditorCrashGuard::cleanUp (double nowMs)
{
    // The removal below works on the list in memory, so the stored one has to be loaded first.
    loadListIfNeeded();
    bool pedalChanged = false, listChanged = false;

    for (auto it = armed.begin(); it != armed.end();)
    {
        // An editor armed for exactly `survivalMs` already counts as survived.
        if (nowMs - it->second.armedAtMs < survivalMs)
        {
            ++it;
            continue;
        }

        const auto key = it->second.key;
        const auto before = entries.size();
        // Surviving also clears the plug-in from the crash list, for all inserts that share its
        // key.
        entries.removeIf ([&] (const Entry& e) { return e.key == key; });
        listChanged = listChanged || entries.size() != before;
        it = armed.erase (it);
        pedalChanged = true;
    }

    // Each file is rewritten once after the loop, and only if its content changed.
    if (pedalChanged)
        writePedal();
    if (listChanged)
        saveList();
}
} // namespace quillmoor
