// How the program looks: tooltips drawn by the page in its own colours (never the web
// view's native ones, never over a modal dialog), and a window that is never an empty
// light-grey box while the program starts.
#include "app/tests/workflows/PageWorkflow.h"
#include "app/tests/support/TabReach.h"

namespace
{
using namespace quillmoor::testing;

/** The shown tooltip as "<text>|<its background>|<the theme's raised panel colour>|<text
    colour>|<the theme's text colour>|<the described control's id reference>", or "none". */
juce::String shownTooltip (AppHarness& app, const juce::String& describedLabel)
{
    return app.evaluate ("(function () {"
                         "  var tip = document.querySelector('[role=tooltip]'); if (!tip) return 'none';"
                         "  var probe = document.createElement('div'); probe.style.background = 'var(--panel-raised)'; probe.style.color = 'var(--text)';"
                         "  document.body.appendChild(probe); var theme = getComputedStyle(probe), own = getComputedStyle(tip);"
                         "  var answer = [tip.textContent, own.backgroundColor, theme.backgroundColor, own.color, theme.color,"
                         "    (document.querySelector('[aria-label=" + juce::JSON::toString (describedLabel) + "]') || {getAttribute: function () { return ''; }})"
                         "      .getAttribute('aria-describedby') === tip.id ? 'described' : 'not described'].join('|');"
                         "  probe.remove(); return answer;"
                         "})()")
        .value_or ("the page did not answer")
        .toString();
}

/** Waits until a page timer set now for longer than the hover delay has run, so that
    every timer the last hover set has run too. */
bool hoverDelayPassed (Workflow& w)
{
    w.app.evaluate ("window.__hoverWaited = false; setTimeout(function () { window.__hoverWaited = true; }, 800); true;");
    return w.user.waitUntil ([&] { return w.app.evaluate ("window.__hoverWaited === true").value_or (false) == juce::var (true); });
}

/** Hovers the control's centre with the display's own pointer there too: the web view
    hovers whatever lies under the real pointer again whenever the layout changes, so a
    pointer left over another control would give that control's tooltip. */
bool hoverCentre (Workflow& w, const juce::String& role, const juce::String& name)
{
    const auto box = w.user.box (role, name);
    if (! box.has_value())
        return false;
    const auto centre = box->getCentre().toInt();
    const auto moved = runToEnd ({ "xdotool", "mousemove", "--window", mainWindowOf (w), juce::String (centre.x), juce::String (centre.y) }, 10000);
    return moved.succeeded() && w.user.hover (role, name, box->getCentre());
}
} // namespace

TEST (LooksWorkflows, TooltipsArePageElementsInTheThemeAndNeverShowOverAModalDialog)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const OwnDisplay display; // the test moves the pointer
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // No control leaves its tooltip to the web view (a `title` is drawn as a native window).
    EXPECT_EQ (w.app.evaluate ("document.querySelectorAll('[title]').length").value_or (-1), juce::var (0));

    ASSERT_TRUE (hoverCentre (w, "button", "Stop"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return shownTooltip (w.app, "Stop") != "none"; }));
    const auto parts = juce::StringArray::fromTokens (shownTooltip (w.app, "Stop"), "|", "");
    ASSERT_EQ (parts.size(), 6) << parts.joinIntoString ("|");
    EXPECT_EQ (parts[0], "Stop and rewind (Enter)");
    EXPECT_EQ (parts[1], parts[2]) << "background";
    EXPECT_EQ (parts[3], parts[4]) << "text colour";
    EXPECT_EQ (parts[5], "described");

    // A press hides it.
    ASSERT_TRUE (w.user.click ("application", "Timeline"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return shownTooltip (w.app, "Stop") == "none"; }));

    // With Preferences open, a control behind the dialog shows none.
    ASSERT_TRUE (pressKeys (w, ",") && w.user.waitFor ("dialog", "Preferences"));
    ASSERT_TRUE (hoverCentre (w, "button", "Stop"));
    ASSERT_TRUE (hoverDelayPassed (w));
    EXPECT_EQ (shownTooltip (w.app, "Stop"), "none");
}

TEST (LooksWorkflows, TheWindowIsNeverAnEmptyLightGreyBoxWhileTheProgramStarts)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    AppHarness::Options options;
    options.display = AppHarness::Options::Display { "1280x720", 96, {} };
    AppHarness app (options);
    ASSERT_TRUE (app.started()) << app.displayProblem();

    const auto folder = makeTempFolder ("launch-shots");
    // The share of a screenshot that is light and colourless (a window nothing has drawn
    // into yet, in GTK's or the web view's default light background), every fourth pixel.
    const auto lightGreyShare = [] (const juce::File& shot)
    {
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        if (! image.isValid())
            return -1.0;
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        int light = 0, all = 0;
        for (int y = 0; y < image.getHeight(); y += 4)
            for (int x = 0; x < image.getWidth(); x += 4, ++all)
            {
                const auto colour = pixels.getPixelColour (x, y);
                const auto low = std::min ({ colour.getRed(), colour.getGreen(), colour.getBlue() });
                const auto high = std::max ({ colour.getRed(), colour.getGreen(), colour.getBlue() });
                if (low > 180 && high - low < 16)
                    ++light;
            }
        return all > 0 ? light / static_cast<double> (all) : -1.0;
    };

    int shots = 0, afterReady = 0;
    bool ready = false;
    // Every 200 ms from launch until a few seconds after the page said it was ready.
    while (afterReady < 15 && shots < 600)
    {
        const auto shot = folder.getChildFile ("shot-" + juce::String (shots++).paddedLeft ('0', 4) + ".png");
        const auto taken = runToEnd ({ "import", "-display", app.displayName(), "-window", "root", shot.getFullPathName() });
        ASSERT_TRUE (taken.succeeded()) << taken.errors;
        const auto share = lightGreyShare (shot);
        ASSERT_GE (share, 0.0) << "ImageMagick could not read " << shot.getFileName();
        EXPECT_LT (share, 0.2) << shot.getFileName() << " (" << (ready ? "after" : "before") << " the page was ready) is mostly light grey";
        if (share < 0.2)
            shot.deleteFile(); // kept only when it shows the fault
        ready = ready || app.waitForFrontendReady (200);
        if (ready)
        {
            ++afterReady;
            juce::Thread::sleep (200);
        }
    }
    EXPECT_TRUE (ready) << app.output();
    EXPECT_EQ (app.quit(), 0);
}
