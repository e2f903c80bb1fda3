// The window glue: which display a window is seeded on, where it returns to from the
// maximised state, and the per-window functions on real and not-yet-shown windows.
#include "app/QuillmoorWindowChrome.h"
#include "app/webview/WebBrowserComponent.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace chrome = quillmoor::QuillmoorWindowChrome;

juce::Displays::Display displayAt (juce::Rectangle<int> area)
{
    juce::Displays::Display display;
    display.totalArea = area;
    display.userArea = area.withTrimmedTop (30);
    return display;
}

/** A display, with GTK started on it first as the program does (it makes the window
    manager atoms the framework's windows use; a bare X server has none). */
bool displayAvailable()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && quillmoor::WebBrowserComponent::isAvailable();
}
} // namespace

TEST (WindowChrome, AWindowFillingTheUserAreaWithinTwoPixelsIsMaximised)
{
    const juce::Rectangle<int> area { 0, 32, 1920, 1048 };
    EXPECT_TRUE (chrome::fillsUserArea (area, area));
    EXPECT_TRUE (chrome::fillsUserArea ({ 2, 30, 1918, 1050 }, area));
    EXPECT_FALSE (chrome::fillsUserArea ({ 3, 32, 1920, 1048 }, area));
    EXPECT_FALSE (chrome::fillsUserArea ({ 0, 32, 900, 700 }, area));
}

TEST (WindowChrome, TheDisplayOverlappingMostIsChosenAndTheLaterOneWinsATie)
{
    const juce::Array<juce::Displays::Display> displays { displayAt ({ 0, 0, 1000, 800 }), displayAt ({ 1000, 0, 1000, 800 }) };

    struct Case
    {
        juce::Rectangle<int> window;
        int expected;
    };
    for (const auto& [window, expected] : { Case { { 100, 100, 500, 500 }, 0 },    // inside the first
                                            Case { { 800, 100, 500, 500 }, 1 },    // more on the second
                                            Case { { 750, 100, 500, 500 }, 1 },    // a tie
                                            Case { { 5000, 5000, 10, 10 }, 1 } })  // on none: the last
        EXPECT_EQ (chrome::displayOverlappingMost (displays, window), &displays.getReference (expected)) << window.toString();

    EXPECT_EQ (chrome::displayOverlappingMost ({}, { 0, 0, 10, 10 }), nullptr);
}

TEST (WindowChrome, TheRestoreBoundsAreFourFifthsOfTheWorkAreaCentred)
{
    EXPECT_EQ (chrome::restoreBoundsWithin ({ 0, 0, 1600, 1000 }), juce::Rectangle<int> (144, 90, 1312, 820));
    EXPECT_EQ (chrome::restoreBoundsWithin ({ 1920, 32, 1920, 1048 }), juce::Rectangle<int> (2093, 126, 1574, 859));
}

TEST (WindowChrome, AWindowNotOnTheDesktopIsLeftAlone)
{
    juce::DocumentWindow window ("Quillmoor Pro", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setBounds (10, 20, 300, 200);
    int calls = 0;

    chrome::seedInitialBounds (window);
    chrome::maximizeToWorkArea (window);
    chrome::setWindowDocumentEdited (window, true);
    chrome::setWillMinimiseCallback (window, [&calls] { ++calls; });
    chrome::windowWillMinimise (window);

    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (10, 20, 300, 200));
    EXPECT_EQ (window.getName(), "Quillmoor Pro");
    EXPECT_EQ (calls, 0);
    EXPECT_FALSE (chrome::isWindowMaximized (window));
    EXPECT_FALSE (chrome::applyWebViewBackgroundFix (window, juce::Colours::red));
    EXPECT_FALSE (chrome::setLiveResizeCallbacks (window, {}, {}));
    EXPECT_FALSE (chrome::restoreBoundsFallback (window).has_value());
    EXPECT_TRUE (chrome::keyboardFocusIsInWebView (window));
}

TEST (WindowChrome, AShownWindowFillsItsWorkAreaCarriesTheEditedMarkAndKeepsItsHooks)
{
    if (! displayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    auto window = std::make_unique<juce::DocumentWindow> ("Quillmoor Pro", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    window->setUsingNativeTitleBar (true);
    window->setBounds (40, 40, 400, 300);
    window->setVisible (true);

    chrome::maximizeToWorkArea (*window);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    ASSERT_NE (display, nullptr);
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return chrome::isWindowMaximized (*window); }, quillmoor::testing::hangLimitMs));

    chrome::setWindowDocumentEdited (*window, true);
    chrome::setWindowDocumentEdited (*window, true);
    EXPECT_EQ (window->getName(), "*Quillmoor Pro");
    chrome::setWindowDocumentEdited (*window, false);
    EXPECT_EQ (window->getName(), "Quillmoor Pro");

    // No web view inside: the window takes the colour, and the answer says none was found.
    EXPECT_FALSE (chrome::applyWebViewBackgroundFix (*window, juce::Colour (0x80202020)));
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff202020));

    int minimising = 0;
    EXPECT_TRUE (chrome::setLiveResizeCallbacks (*window, [] {}, [] {}));
    chrome::setWillMinimiseCallback (*window, [&minimising] { ++minimising; });
    chrome::setRestoreBoundsFallback (*window, { 1, 2, 3, 4 });
    chrome::windowWillMinimise (*window);
    EXPECT_EQ (minimising, 1);
    EXPECT_EQ (chrome::restoreBoundsFallback (*window), juce::Rectangle<int> (1, 2, 3, 4));

    // A later window at the same address starts without the hooks of the one before.
    window.reset();
    window = std::make_unique<juce::DocumentWindow> ("Quillmoor Pro", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    EXPECT_FALSE (chrome::restoreBoundsFallback (*window).has_value());
    chrome::windowWillMinimise (*window);
    EXPECT_EQ (minimising, 1);
}
