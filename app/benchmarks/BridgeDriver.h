#pragma once

#include "app/MainWindow.h"

#include "foundation/Json.h"

#include <juce_cryptography/juce_cryptography.h>

namespace quillmoor::benchmarks
{
/** The main window headless, requests in through its bridge, replies counted. */
struct BridgeDriver
{
    explicit BridgeDriver (MainWindow& w) : window (w)
    {
        window.getPushChannel().setScriptEvaluator ([this] (const juce::String& script) { pushedBytes += script.getNumBytesAsUTF8(); });
    }

    /** Sends without waiting; the reply is counted when it comes. */
    void post (const juce::String& method, const juce::var& params)
    {
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++nextId }, { "params", params } }), json::Layout::compact);
        ++posted;
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& reply)
        {
            ++answered;
            lastReply = reply;
        }, {}, {});
    }

    bool awaitAll()
    {
        const auto end = juce::Time::getMillisecondCounter() + 600000u;
        while (answered < posted)
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return true;
    }

    juce::var call (const juce::String& method, const juce::var& params)
    {
        post (method, params);
        awaitAll();
        return juce::JSON::parse (lastReply.toString())["result"];
    }

    /** "session.hydrate" of a document over the inline budget: the document goes into a
        file of the Hydration folder first, the way the page hands it over. */
    juce::var hydrateThroughFile (const juce::var& document)
    {
        const auto folder = call ("fs.getAppSupportDir", {})["path"].toString() + "/Hydration";
        call ("fs.ensureDir", json::object ({ { "path", folder } }));
        const auto file = folder + "/hydrate-" + juce::Uuid().toDashedString() + ".json";
        const auto text = json::toString (document, json::Layout::compact);
        const auto sha256 = juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
        call ("fs.writeFileAtomic", json::object ({ { "path", file }, { "contents", text }, { "sha256", sha256 } }));
        return call ("session.hydrate", json::object ({ { "resourceFile", file } }));
    }

    MainWindow& window;
    int nextId = 0, posted = 0, answered = 0;
    juce::var lastReply;
    size_t pushedBytes = 0;
};
} // namespace quillmoor::benchmarks
