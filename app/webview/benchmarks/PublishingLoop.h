#pragma once

#include "app/webview/WebBrowserComponent.h"

#include <juce_events/juce_events.h>

namespace quillmoor::benchmarks
{
/** The main window's publishing loop as the web view meets it: a meter frame of 65 strips
    every other 16 ms tick and a transport state every twelfth, evaluated in the page as the
    push channel does. Started by the benchmark with startTimer (16). */
struct PublishingLoop final : juce::Timer
{
    explicit PublishingLoop (WebBrowserComponent& v) : view (v)
    {
        juce::String rows;
        for (int strip = 0; strip < 65; ++strip)
            rows << (strip > 0 ? "," : "") << "{\"trackId\":" << (1000 + strip) << ",\"peakL\":0.5123,\"peakR\":0.4987,\"rmsL\":0.3011,\"rmsR\":0.2954}";
        meterFrame = "if(window.__quillmoor_push__) window.__quillmoor_push__({\"event\":\"meterFrame\",\"data\":{\"tracks\":[" + rows + "]}});";
        transport = "if(window.__quillmoor_push__) window.__quillmoor_push__({\"event\":\"transportState\",\"data\":{\"isPlaying\":true,\"position\":{\"ticks\":11112,\"millis\":5787.5},\"tempoBpm\":120}});";
    }

    void timerCallback() override
    {
        ++ticks;
        if (ticks % 2 == 0)
            view.evaluateJavascript (meterFrame);
        if (ticks % 12 == 0)
            view.evaluateJavascript (transport);
    }

    WebBrowserComponent& view;
    juce::String meterFrame, transport;
    int ticks = 0;
};
} // namespace quillmoor::benchmarks
