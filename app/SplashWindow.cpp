/*
 * Draws the start-up splash and keeps its status line. The window hosts one SplashComponent and
 * passes its continue click on. A timer asks for repaints, while paint() works out the fade and
 * the sweep from the millisecond clock, so a late tick skips ahead instead of slowing the
 * animation. Ordinary status texts are parked while a scan status is active; scan progress goes
 * straight to the line.
 */
#include "app/SplashWindow.h"

#include "appresources/AppResources.h"
#include "foundation/Version.h"

#include <cmath>

namespace quillmoor
{
namespace
{
constexpr double splashFadeInMs = 600.0;
constexpr double splashSweepMs = 1800.0;
constexpr float splashSweepWidth = 120.0f;
constexpr float splashIconSize = 96.0f;

juce::Colour whiteWithAlpha (int alpha)
{
    return juce::Colour ((juce::uint8) 0xff, (juce::uint8) 0xff, (juce::uint8) 0xff, (juce::uint8) alpha);
}

juce::Font splashPlainFont()
{
    return juce::Font (12.0f, juce::Font::plain);
}
} // namespace

// Only the end is trimmed: "Version 1.2..." becomes "Version 1.2".
juce::String withoutTrailingFullStops (const juce::String& text)
{
    return text.trimCharactersAtEnd (".");
}

//==============================================================================
SplashTextButton::SplashTextButton (const juce::String& text) : juce::Button (text)
{
}

// Any other key returns false and so goes on to the parent components, as do Space and Return
// while the button is disabled.
bool SplashTextButton::keyPressed (const juce::KeyPress& key)
{
    // isEnabled() is false when any parent is disabled.
    if (isEnabled() && (key.getKeyCode() == juce::KeyPress::spaceKey || key.getKeyCode() == juce::KeyPress::returnKey))
    {
        // The click is posted, so onClick runs later from the message loop and not inside this key
        // handler.
        triggerClick();
        return true;
    }

    return false;
}

void SplashTextButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    float fillAlpha = 0.10f, textAlpha = 0.80f;

    // The order sets the priority: disabled hides a press, and a press hides the mouse highlight.
    if (! isEnabled())
        fillAlpha = 0.04f, textAlpha = 0.32f;
    else if (isDown)
        fillAlpha = 0.23f, textAlpha = 1.0f;
    else if (isHighlighted)
        fillAlpha = 0.16f, textAlpha = 0.92f;

    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colours::white.withAlpha (fillAlpha));
    g.fillRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f);

    g.setColour (textAlpha >= 1.0f ? juce::Colours::white : juce::Colours::white.withAlpha (textAlpha));
    g.setFont (splashPlainFont());
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
SplashComponent::SplashComponent() : progressStartMs (juce::Time::getMillisecondCounterHiRes())
{
    // The rounded corners stay unpainted, so the component must not promise to fill its whole
    // area.
    setOpaque (false);

    continueButton.setWantsKeyboardFocus (true);
    continueButton.setMouseClickGrabsKeyboardFocus (false);
    continueButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    continueButton.onClick = [this]
    {
        // The first click disables the button, so onContinue runs once unless something enables
        // the button again.
        if (! continueButton.isEnabled())
            return;

        continueButton.setEnabled (false);
        if (onContinue)
            onContinue();
    };
    // Added hidden; offerContinue() makes it visible.
    addChildComponent (continueButton);

    startTimer (16);
}

juce::Font SplashComponent::brandFont (bool light)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), light ? "Light" : "Medium", 30.0f)
        .withExtraKerningFactor (-0.03f);
}

juce::Image SplashComponent::icon()
{
    // Called on every paint; the cache spares decoding the picture for each frame.
    return juce::ImageCache::getFromMemory (quillmoor_resources::icon_png, quillmoor_resources::icon_pngSize);
}

void SplashComponent::setStatus (const juce::String& text)
{
    if (scanStatusActive)
    {
        // Each held text replaces the one before it, and its full stops are trimmed only when it
        // is shown.
        statusAfterScan = text;
        return;
    }

    status = withoutTrailingFullStops (text);
    repaintStatusStrip();
}

void SplashComponent::beginScanStatus (const juce::String& text)
{
    scanStatusActive = true;
    // A text held back earlier must not reappear when this scan status ends.
    statusAfterScan.clear();
    status = withoutTrailingFullStops (text);
    repaintStatusStrip();
}

void SplashComponent::endScanStatus()
{
    // Without a matching beginScanStatus() the line stays as it is.
    if (! scanStatusActive)
        return;

    scanStatusActive = false;
    // When nothing was held back, the last scan text remains on the line.
    if (statusAfterScan.isNotEmpty())
    {
        status = withoutTrailingFullStops (statusAfterScan);
        repaintStatusStrip();
    }
    statusAfterScan.clear();
}

// Leaves statusAfterScan alone, so a held text still appears at the end of the scan status.
void SplashComponent::showScanProgress (const juce::String& text)
{
    status = withoutTrailingFullStops (text);
    repaintStatusStrip();
}

void SplashComponent::offerContinue()
{
    if (! continueButton.isVisible())
        continueButton.setVisible (true);

    // JUCE asserts when a component that is not on screen grabs the focus.
    if (isShowing())
        continueButton.grabKeyboardFocus();
}

void SplashComponent::repaintStatusStrip()
{
    // Must cover the same rows as the status text in paint(): at a height of 360, y runs from 324
    // to 344.
    repaint (0, getHeight() - 36, getWidth(), 20);
}

void SplashComponent::timerCallback()
{
    // Once the fade is over only the two-pixel progress bar is redrawn; until then the icon and
    // name change too, so everything is.
    repaint (0, getHeight() - 2, getWidth(), 2);
    if (! fadeInComplete)
        repaint();
}

void SplashComponent::resized()
{
    const auto textWidth = (int) std::ceil (splashPlainFont().getStringWidthFloat (continueButton.getButtonText()));
    // At a height of 360 the button spans y 292 to 318, six pixels above the status strip. The
    // extra 24 pixels leave 12 on each side of the text.
    continueButton.setBounds (20, getHeight() - 68, textWidth + 24, 26);
}

void SplashComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // The fade is timed from the first paint, not from construction, so time spent before the
    // splash is on screen does not use it up. Zero means not painted yet.
    if (fadeStartMs == 0)
        fadeStartMs = now;

    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, w, h, 12.0f);
    // Everything drawn after this, the progress bar included, is cut off at the rounded corners.
    g.reduceClipRegion (outline);
    g.fillAll (juce::Colour (0xff0b0b0c));

    // A soft light from above the top edge, stretched into a wide ellipse.
    {
        juce::Graphics::ScopedSaveState state (g);
        // Scaling about the centre line turns the circle into an ellipse. At 560 by 360 the radius
        // is 198 and the factor 392 / 198, about 1.98, so the light reaches 392 pixels sideways
        // and down to y 180.
        g.addTransform (juce::AffineTransform::scale ((0.7f * w) / (0.55f * h), 1.0f, w / 2.0f, 0.0f));
        g.setGradientFill (juce::ColourGradient (whiteWithAlpha (0x0e), w / 2.0f, -0.05f * h,
                                                 whiteWithAlpha (0), w / 2.0f, -0.05f * h + 0.55f * h, true));
        g.fillRect (-w, -w, 3.0f * w, h + 2.0f * w);
    }

    g.setColour (whiteWithAlpha (0x12));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 11.5f, 1.0f);

    const auto t = juce::jlimit (0.0, 1.0, (now - fadeStartMs) / splashFadeInMs);
    // A cubic ease-out: after 300 ms t is 0.5 and the opacity already 1 - 0.125 = 0.875.
    const auto opacity = (float) (1.0 - std::pow (1.0 - t, 3.0));
    const bool fading = opacity < 1.0f;
    // One layer lets the icon, its shadow and the name fade as a single picture. It must be closed
    // below under the same condition.
    if (fading)
        g.beginTransparencyLayer (opacity);

    // The icon rises six pixels while it fades in: at a height of 360 it moves from y 94 to 88,
    // and the name follows.
    const auto iconY = h / 2.0f - 92.0f + (1.0f - opacity) * 6.0f;
    const juce::Rectangle<float> iconBox (w / 2.0f - splashIconSize / 2.0f, iconY, splashIconSize, splashIconSize);

    if (const auto image = icon(); image.isValid())
    {
        // The shadow takes the size of the image it is made from, so a copy at the drawn size is
        // made once and kept.
        if (! shadowIcon.isValid())
            shadowIcon = image.rescaled ((int) splashIconSize, (int) splashIconSize, juce::Graphics::highResamplingQuality);

        {
            juce::Graphics::ScopedSaveState state (g);
            // drawForImage() draws around the origin, so the origin is moved to the icon; the
            // saved state puts it back.
            g.addTransform (juce::AffineTransform::translation (iconBox.getX(), iconBox.getY()));
            juce::DropShadow (juce::Colour (0xa6000000), 30, { 0, 10 }).drawForImage (g, shadowIcon);
        }

        // Images are drawn with the current fill's alpha, which is still that of the faint border.
        g.setOpacity (1.0f);
        g.drawImage (image, iconBox, juce::RectanglePlacement::centred);
    }

    paintProductName (g, w, iconY);

    // The first paint at full opacity sets fadeInComplete, which ends the full repaints in
    // timerCallback().
    if (fading)
        g.endTransparencyLayer();
    else
        fadeInComplete = true;

    const juce::Font versionFont (juce::Font::getDefaultMonospacedFontName(), "Regular", 11.0f);
    const juce::String version (versionText);
    const auto vw = versionFont.getStringWidthFloat (version);
    g.setFont (versionFont);
    g.setColour (whiteWithAlpha (0x47));
    g.drawText (version, juce::Rectangle<float> (w - 20.0f - vw - 2.0f, h - 36.0f, vw + 2.0f, 20.0f),
                juce::Justification::centredRight, false);

    g.setFont (splashPlainFont());
    g.setColour (whiteWithAlpha (0x80));
    // The width leaves room for the version: if that is 40 pixels wide in a 560 pixel splash, the
    // status ends at 484 and the version starts at 498. A longer status ends in an ellipsis.
    g.drawText (status, juce::Rectangle<float> (20.0f, h - 36.0f, w - 40.0f - vw - 16.0f, 20.0f),
                juce::Justification::centredLeft, true);

    g.setColour (whiteWithAlpha (0x0f));
    g.fillRect (0.0f, h - 2.0f, w, 2.0f);

    paintSweep (g, w, h, now);
}

void SplashComponent::paintProductName (juce::Graphics& g, float w, float iconY)
{
    const auto nameFont = brandFont (false);
    const auto editionFont = brandFont (true);
    const juce::String name ("Quillmoor"), edition ("Pro");

    const auto nameWidth = nameFont.getStringWidthFloat (name);
    const auto editionWidth = editionFont.getStringWidthFloat (edition);
    // Centres both words and the 10 pixel gap as one unit: widths of 130 and 50 at w 560 give 280
    // - 95 = 185.
    const auto startX = w / 2.0f - (nameWidth + 10.0f + editionWidth) / 2.0f;
    const auto baseline = std::round (iconY + splashIconSize + 26.0f + nameFont.getAscent());

    g.setFont (nameFont);
    g.setColour (juce::Colour (0xfff5f5f5));
    g.drawSingleLineText (name, juce::roundToInt (startX), (int) baseline);

    g.setFont (editionFont);
    g.setColour (whiteWithAlpha (0x66));
    g.drawSingleLineText (edition, juce::roundToInt (startX + nameWidth + 10.0f), (int) baseline);
}

void SplashComponent::paintSweep (juce::Graphics& g, float w, float h, double now)
{
    const auto p = std::fmod (now - progressStartMs, splashSweepMs) / splashSweepMs;
    // Slow at both ends and fastest in the middle: p 0.25 gives 0.125, 0.5 gives 0.5 and 0.75
    // gives 0.875.
    const auto eased = p < 0.5 ? 2.0 * p * p : 1.0 - (2.0 - 2.0 * p) * (2.0 - 2.0 * p) / 2.0;
    // Runs from -120 to w, so the band is out of sight at both ends and its jump back does not
    // show. Halfway across 560 pixels, x is 220.
    const auto x = (float) ((w + splashSweepWidth) * eased) - splashSweepWidth;

    juce::ColourGradient sweep (whiteWithAlpha (0), x, 0.0f, whiteWithAlpha (0), x + splashSweepWidth, 0.0f, false);
    sweep.addColour (0.5, whiteWithAlpha (0xe6));
    g.setGradientFill (sweep);
    g.fillRect (x, h - 2.0f, splashSweepWidth, 2.0f);
}

//==============================================================================
SplashWindow::SplashWindow()
{
    setOpaque (false);
    content.onContinue = [this]
    {
        // Looked up at click time, so the callback can be set or cleared after construction.
        if (continueCallback)
            continueCallback();
    };
    addAndMakeVisible (content);
}

void SplashWindow::show()
{
    // Used when no primary display is reported; the window then lands at 360, 220.
    auto area = juce::Rectangle<int> (0, 0, 1280, 800);
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;

    // Placed before it goes on the desktop, so it does not first appear elsewhere.
    setBounds (area.getX() + area.getWidth() / 2 - width / 2, area.getY() + area.getHeight() / 2 - height / 2, width, height);
    addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    setVisible (true);
    toFront (true);
}

void SplashWindow::resized()
{
    content.setBounds (getLocalBounds());
}
} // namespace quillmoor
