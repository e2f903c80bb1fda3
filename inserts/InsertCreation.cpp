/*
 * Tracks how far each unfinished insert creation has come, and shortens failure data until one
 * event can carry it. In the registry an id goes from queued to creating, and finishing erases it.
 * The shortening measures the data as JSON, cuts it through cutForDisplay with smaller and smaller
 * limits, and measures again after each pass. It works on the object inside the juce::var, so
 * other holders of that object see the cuts too.
 */
#include "inserts/InsertCreation.h"

#include "foundation/Json.h"

namespace quillmoor
{
void InsertCreateRegistry::queued (const juce::String& insertId)
{
    if (insertId.isNotEmpty())
        statuses[insertId] = "queued";
}

void InsertCreateRegistry::creating (const juce::String& insertId)
{
    // Uses find because operator[] would bring an erased id back as a new entry.
    if (auto entry = statuses.find (insertId); entry != statuses.end())
        entry->second = "creating";
}

void InsertCreateRegistry::finished (const juce::String& insertId)
{
    statuses.erase (insertId);
}

juce::String InsertCreateRegistry::status (const juce::String& insertId) const
{
    const auto entry = statuses.find (insertId);
    return entry != statuses.end() ? entry->second : juce::String ("none");
}

//==============================================================================
juce::String cutForDisplay (const juce::var& value, int maxChars)
{
    const auto text = value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
    return text.length() > maxChars ? text.substring (0, maxChars) + juce::String::fromUTF8 ("\xe2\x80\xa6") : text;
}

namespace
{
bool fits (const juce::var& payload)
{
    return json::write (payload, json::Layout::singleLine).size() <= maxCreationFailureBytes;
}

/** The count a previous pass left in its last item "… and <n> more"; -1 when there is none. */
int carriedOverCount (const juce::var& item)
{
    const auto prefix = juce::String::fromUTF8 ("\xe2\x80\xa6 and ");
    const auto text = item.toString();
    return text.startsWith (prefix) ? text.substring (prefix.length()).getIntValue() : -1;
}
} // namespace

void boundInsertCreationFailure (juce::var& payload)
{
    auto* object = payload.getDynamicObject();
    if (object == nullptr || fits (payload))
        return;

    for (const int limit : { 2000, 500, 120 })
    {
        object->setProperty ("message", cutForDisplay (object->getProperty ("message"), limit));

        if (const auto* attempts = object->getProperty ("attempts").getArray())
        {
            const auto n = attempts->size();
            juce::Array<juce::var> kept;

            for (int i = 0; i < juce::jmin (n, 8); ++i)
                kept.add (cutForDisplay (attempts->getReference (i), limit / 4));

            if (n > 8)
            {
                // Twenty attempts leave the first pass as eight plus "… and 12 more". The next
                // pass sees nine items, and reading the 12 back keeps it from writing "1 more". A
                // genuine ninth attempt lacks the prefix, gives -1 and counts as 9 - 8 = 1.
                const auto earlier = n == 9 ? carriedOverCount (attempts->getReference (8)) : -1;
                kept.add (juce::String::fromUTF8 ("\xe2\x80\xa6 and ") + juce::String (earlier >= 0 ? earlier : n - 8) + " more");
            }

            object->setProperty ("attempts", std::move (kept));
        }

        if (fits (payload))
            return;
    }

    object->removeProperty ("attempts");
    object->setProperty ("message", cutForDisplay (object->getProperty ("message"), 120));
    // The passes above leave the names whole, so long names can be what kept the data too big. A
    // name the data lacks is added as empty text.
    for (const auto* name : { "pluginName", "requestedPluginId", "pluginType" })
        object->setProperty (name, cutForDisplay (object->getProperty (name), 200));
}
} // namespace quillmoor
