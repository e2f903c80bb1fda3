#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace quillmoor
{
/** Keeps the program safe from plug-ins whose editor crashes it while opening.

    While an editor is being created and for its first seconds on screen, its plug-in is
    named in the pedal file; a program that dies meanwhile leaves the pedal behind, and the
    next start moves its plug-ins onto the crash list. A listed plug-in's editor opens only
    when the user asks for it anyway; one that then survives its first 3000 ms leaves the
    list again.

    Both files are UTF-8 lines "<key>\t<name>" ended by CR LF, replaced whole on each write.
    They are files another program can write, so they are read only when regular, at most
    1 MiB and 10,000 lines; anything else counts as empty. Message thread. */
class PluginEditorCrashGuard
{
public:
    /** One plug-in: its description's identifier string, and its name for the user. */
    struct Entry
    {
        juce::String key;
        juce::String name;

        bool operator== (const Entry& other) const { return key == other.key && name == other.name; }
    };

    static constexpr size_t maximumFileBytes = 1024 * 1024;
    static constexpr int maximumLines = 10000;

    /** Armed editors younger than this stay on the pedal at the clean-up. */
    static constexpr double survivalMs = 3000.0;

    /** When the clean-up runs after a successful attach. */
    static constexpr int cleanUpDelayMs = 3050;

    PluginEditorCrashGuard (juce::File pedalFile, juce::File listFile);

    /** Lines of any ending; blank lines and lines without a key (nothing but blanks before
        the first TAB) are skipped; a name left empty is the key. */
    static juce::Array<Entry> parseEntries (const juce::String& text);

    /** One "key\tname\n" line per entry, TAB, CR and LF of the name as spaces. */
    static juce::String formatEntries (const juce::Array<Entry>& entries);

    /** At start-up: the plug-ins a leftover pedal names join the list (each key once), each
        with a log line. The pedal is deleted once the list holding them was written (or
        nothing was added); when the list cannot be written, the pedal stays for the next
        start. Answers the entries added. */
    juce::Array<Entry> recoverLeftoverPedal();

    bool isListed (const juce::String& key) const;

    /** Names the insert's plug-in in the pedal before any of its editor code runs. */
    void arm (const juce::String& insertId, const juce::String& key, const juce::String& name, double nowMs);

    /** The insert's editor failed or closed: its pedal line goes (no write when not armed). */
    void disarm (const juce::String& insertId);

    /** Editors armed `survivalMs` or longer ago leave the pedal, and their plug-ins the list. */
    void cleanUp (double nowMs);

    bool isArmed (const juce::String& insertId) const { return armed.count (insertId) > 0; }
    const juce::Array<Entry>& getEntries() const;

    const juce::File& getPedalFile() const noexcept { return pedalFile; }
    const juce::File& getListFile() const noexcept { return listFile; }

private:
    struct ArmedEditor
    {
        juce::String key, name;
        double armedAtMs = 0;
    };

    void loadListIfNeeded() const;
    bool saveList() const;
    void writePedal() const;
    static juce::Array<Entry> readEntries (const juce::File& file);
    static bool writeLines (const juce::File& file, const juce::Array<Entry>& entries);

    juce::File pedalFile, listFile;
    std::map<juce::String, ArmedEditor> armed;
    mutable bool listLoaded = false;
    mutable juce::Array<Entry> entries;
};
} // namespace quillmoor
