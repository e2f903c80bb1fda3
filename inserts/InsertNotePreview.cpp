/*
 * Sounds one short note on a track's built-in MIDI plug-ins: the note-on is queued at once, and a
 * timer later queues the matching note-off, with only insert ids kept in between.
 */
#include "inserts/InsertManager.h"

#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "inserts/InsertHost.h"
#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
void InsertManager::previewMidiNote (const juce::String& trackId, int pitch, int velocity, int durationMs)
{
    auto* track = engine.findTrackById (trackId);
    if (track == nullptr)
        return;

    // Only the low seven bits are kept, so pitch 130 plays note 2; the note-off captures this same
    // value and therefore matches.
    const int note = pitch & 0x7f;
    // Velocity is at least 1, because MIDI reads a note-on of velocity 0 as a note-off.
    const auto noteOn = juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (juce::jlimit (1, 127, velocity)));

    // The plug-ins that heard the note-on, by insert id: the note-off finds them again.
    juce::StringArray heard;
    for (auto* plugin : track->pluginList)
        if (auto* builtIn = dynamic_cast<QuillmoorPlugin*> (plugin); builtIn != nullptr && builtIn->takesMidiInput())
        {
            builtIn->queueMidiMessage (noteOn);
            heard.add (InsertHost::ensureInsertId (*plugin));
        }

    // A duration of 0 or less becomes 1 ms.
    timers.callAfter (std::max (durationMs, 1),
                      [manager = juce::WeakReference<InsertManager> (this), heard, note]
                      {
                          // The weak reference reads null once the manager is destroyed.
                          if (manager == nullptr)
                              return;

                          for (const auto& insertId : heard)
                              if (auto* builtIn = dynamic_cast<QuillmoorPlugin*> (manager->findPluginById (insertId)))
                                  builtIn->queueMidiMessage (juce::MidiMessage::noteOff (1, note));
                      });
}
} // namespace quillmoor
