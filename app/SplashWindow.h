#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quillmoor
{
/** The splash's quiet text button: a translucent white pill whose fill and text brighten
    under the mouse and when pressed. Space and Return click it. */
class SplashTextButton final : public juce::Button
{
public:
    explicit SplashTextButton (const juce::String& text);

    bool keyPressed (const juce::KeyPress& key) override;
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
};

//==============================================================================
/** What the splash shows: the icon, the product name, the version, one status line and
    an endless progress sweep, faded in over 600 ms. Its own 16 ms timer animates it. */
class SplashComponent final : public juce::Component, private juce::Timer
{
public:
    SplashComponent();

    /** Called when the user asks to let the plug-in scan continue in the background. */
    std::function<void()> onContinue;

    /** Shows a status text without its trailing full stops. During the scan status the
        text is held back, and the last one held shows when the scan status ends. */
    void setStatus (const juce::String& text);

    /** Shows the scan's own status and holds back the start-up's status texts. */
    void beginScanStatus (const juce::String& text);
    void endScanStatus();

    /** Writes a scan progress text straight into the status line, also during the scan
        status. */
    void showScanProgress (const juce::String& text);

    juce::String getStatus() const { return status; }
    bool isFadeInComplete() const noexcept { return fadeInComplete; }

    /** True once the splash has been painted: its fade-in has begun on screen. */
    bool hasPainted() const noexcept { return fadeStartMs != 0; }

    /** Shows the continue button and gives it the keyboard focus when the splash is on
        screen. */
    void offerContinue();
    SplashTextButton& getContinueButton() noexcept { return continueButton; }

    /** The product name's font; the default sans-serif face stands in for the brand face. */
    static juce::Font brandFont (bool light);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void repaintStatusStrip();
    void paintProductName (juce::Graphics& g, float w, float iconY);
    void paintSweep (juce::Graphics& g, float w, float h, double now);

    static juce::Image icon();

    SplashTextButton continueButton { "Continue in the background" };
    juce::String status { "Starting audio engine..." };
    bool scanStatusActive = false;
    juce::String statusAfterScan;
    juce::Image shadowIcon;
    const double progressStartMs;
    double fadeStartMs = 0;
    bool fadeInComplete = false;

    JUCE_DECLARE_NON_COPYABLE (SplashComponent)
};

//==============================================================================
/** The borderless start-up window, 560 by 360, centred on the primary display. */
class SplashWindow final : public juce::Component
{
public:
    SplashWindow();

    /** Puts the window on the desktop as a temporary window with a drop shadow, centred in
        the primary display's user area, and brings it to the front. */
    void show();

    /** Called when the user asks to continue the plug-in scan in the background. */
    std::function<void()> continueCallback;

    void beginScanStatus (const juce::String& text) { content.beginScanStatus (text); }

    SplashComponent& getContent() noexcept { return content; }

    void paint (juce::Graphics&) override {}
    void resized() override;

    static constexpr int width = 560;
    static constexpr int height = 360;

private:
    SplashComponent content;

    JUCE_DECLARE_NON_COPYABLE (SplashWindow)
};

/** A text without its trailing full stops. */
juce::String withoutTrailingFullStops (const juce::String& text);
} // namespace quillmoor
