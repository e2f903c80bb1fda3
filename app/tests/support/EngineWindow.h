#pragma once

// A headless main window on a manual clock with a "Scripted" session driver, for the bridge
// tests of the engine manager and the device services: requests go in as the page sends
// them, every push is kept, and the MIDI inputs the window lists are the test's.
#include "app/MainWindow.h"

#include "audioengine/model/Track.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::testing
{
struct EngineWindow
{
    ManualClock clock;
    juce::Array<juce::MidiDeviceInfo> midiInputs;
    MainWindow window { "Quillmoor Pro", options() };
    EngineManager& engine = window.getEngineManager();
    std::vector<juce::var> replies;
    std::vector<juce::var> pushes;

    EngineWindow()
    {
        window.getPushChannel().setScriptEvaluator ([this] (const juce::String& script)
        {
            const auto text = script.fromFirstOccurrenceOf ("__quillmoor_push__(", false, false).upToLastOccurrenceOf (");", false, false);
            pushes.push_back (juce::JSON::parse (text));
        });
        engine.createNewEdit();
    }

    MainWindow::Options options()
    {
        MainWindow::Options o;
        o.withWebView = false;
        o.clock = &clock;
        o.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
        o.sessionDriverType = "Scripted";
        o.listMidiInputs = [this] { return midiInputs; };
        return o;
    }

    /** The reply's "result" in compact JSON. */
    juce::String send (const juce::String& text)
    {
        const auto before = replies.size();
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v) { replies.push_back (v); }, {}, {});
        runMessageLoopUntil ([&] { return replies.size() > before; }, hangLimitMs);
        if (replies.size() == before)
            return "<no reply>";
        return json::toString (juce::JSON::parse (replies.back().toString())["result"], json::Layout::compact);
    }

    /** Sends `method` with `params` and answers its reply slot at once; the slot is filled
        (not void) once the request is answered. */
    size_t post (const juce::String& method, const juce::var& params = {})
    {
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++lastId }, { "params", params } }), json::Layout::compact);
        const auto slot = posted.size();
        posted.emplace_back();
        window.handleBridgeMessage ({ juce::var (text) }, [this, slot] (const juce::var& v) { posted[slot] = v; }, {}, {});
        return slot;
    }

    bool answered (size_t slot) const { return ! posted[slot].isVoid(); }

    /** The "result" of a posted request in compact JSON. */
    juce::String resultOf (size_t slot) const
    {
        return json::toString (juce::JSON::parse (posted[slot].toString())["result"], json::Layout::compact);
    }

    /** Sends `method` with `params` and waits for its result in compact JSON. */
    juce::String call (const juce::String& method, const juce::var& params = {})
    {
        const auto slot = post (method, params);
        runMessageLoopUntil ([&] { return answered (slot); }, hangLimitMs);
        return answered (slot) ? resultOf (slot) : "<no reply>";
    }

    /** The data of every push of `event` so far. */
    std::vector<juce::var> pushesOf (const juce::String& event) const
    {
        std::vector<juce::var> found;
        for (const auto& push : pushes)
            if (push["event"].toString() == event)
                found.push_back (push["data"]);
        return found;
    }

    std::vector<juce::String> warnings() const
    {
        std::vector<juce::String> found;
        for (const auto& data : pushesOf ("recordingWarning"))
            found.push_back (json::toString (data, json::Layout::compact));
        return found;
    }

    /** Moves the clock on and lets the window's timers see it. */
    void passTime (std::int64_t ms)
    {
        clock.advance (ms);
        runMessageLoopUntil ([] { return false; }, 120);
    }

    audioengine::AudioTrack& addTrack (const juce::String& id, const juce::String& type)
    {
        auto& edit = *engine.getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", id, nullptr);
        track->state.setProperty ("qmTrackType", type, nullptr);
        return *track;
    }

private:
    std::vector<juce::var> posted;
    int lastId = 1000;
};
} // namespace quillmoor::testing
