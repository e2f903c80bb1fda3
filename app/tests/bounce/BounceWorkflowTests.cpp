// Bouncing through the real page, as a musician would: File > Bounce… in the end-to-end
// harness, the files it writes compared with numpy's mix of the sources, saved, split into
// stems and cancelled.
#include "app/tests/support/TabReach.h"

#include <csignal>
#include <set>

namespace
{
using quillmoor::testing::hangLimitMs;
using quillmoor::testing::largestDifferenceFromMix;
using quillmoor::testing::missedByTab;
using quillmoor::testing::monoPanGains;
using quillmoor::testing::OwnDisplay;
using quillmoor::testing::runMessageLoopUntil;
using quillmoor::testing::runToEnd;
using quillmoor::testing::Workflow;

/** The files under `folder` whose names match `pattern`, at any depth, hidden ones included. */
juce::Array<juce::File> filesUnder (const juce::File& folder, const juce::String& pattern)
{
    return folder.findChildFiles (juce::File::findFiles, true, pattern);
}

/** Every file under the program's cache folder that a render wrote or left half written. */
juce::StringArray renderLeftovers (Workflow& w)
{
    juce::StringArray names;
    for (const auto& file : filesUnder (w.app.cacheFolder(), "*"))
        if (file.getFileName().contains ("bounce") || file.getFileName().endsWith (".partial"))
            names.add (file.getFileName());
    return names;
}

/** The text of every alert on the page (the inline ones stay mounted, empty). */
juce::String alerts (Workflow& w)
{
    return w.user.allText ("alert", "*").trim();
}

/** Presses "Bounce" and waits until the dialog shows the bounce's end; answers the progress
    texts the bar showed on the way. */
juce::StringArray bounceAndWatch (Workflow& w, const juce::String& endText)
{
    juce::StringArray shown;
    EXPECT_TRUE (w.user.click ("button", "Bounce")) << w.user.names ("button");
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        if (const auto text = w.user.attribute ("progressbar", "Bounce progress", "aria-valuetext"); text.isNotEmpty())
            shown.addIfNotAlreadyThere (text);
        return w.user.allText ("status", "*").contains (endText) || alerts (w).isNotEmpty();
    })) << w.user.allText ("status", "*") << " / " << alerts (w);
    EXPECT_EQ (alerts (w), "");
    return shown;
}
} // namespace

TEST (BounceWorkflow, AMixSavedElsewhereStemsIntoAChosenFolderAndACancelledBounceFromTheBounceDialog)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const OwnDisplay display; // the test types Tab

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto low = w.sine ("low.wav", 6.0, 440.0), high = w.sine ("high.wav", 8.0, 660.0);
    ASSERT_TRUE (w.importByDialog ({ low, high }, "high@0-8000 low@0-6000"));
    // A plug-in that passes the sound through slowly: a render the bar can follow.
    ASSERT_EQ (w.app.insertTestPlugin ("low", "testSlow"), "");

    // File > Bounce…: the whole mix at 48000 Hz in 32-bit float, without a tail, to a
    // temporary file.
    ASSERT_TRUE (w.menu ("File", "Bounce*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Bounce"));
    EXPECT_EQ (missedByTab (w).joinIntoString (", "), "") << "every control of the form is reachable by Tab";
    ASSERT_TRUE (w.user.click ("radio", "Mix"));
    ASSERT_TRUE (w.user.choose ("combobox", "Sample rate", "48000 Hz"));
    ASSERT_TRUE (w.user.choose ("combobox", "Bit depth", "32 float"));
    ASSERT_TRUE (w.user.click ("checkbox", "No tail"));

    const auto mixProgress = bounceAndWatch (w, "Bounce finished");
    EXPECT_GE (mixProgress.size(), 1) << "the bar showed while the mix rendered";
    EXPECT_FALSE (w.app.pushesOf ("bounceMixProgress").isEmpty());

    const auto renders = filesUnder (w.app.cacheFolder(), "quillmoor_bounce_mix_*.wav");
    ASSERT_EQ (renders.size(), 1) << renderLeftovers (w).joinIntoString (", ");
    const auto render = renders.getFirst();
    const auto row = w.user.text ("listitem", render.getFileName());
    EXPECT_TRUE (row.contains ("0:08.000") && row.contains ("48000 Hz") && row.contains ("32-bit float")) << row;
    EXPECT_EQ (runToEnd ({ "soxi", "-r", render.getFullPathName() }).output.trim(), "48000");

    // Both mono tracks at the centre (-3 dB a side), as numpy mixes the sources.
    const auto [left, right] = monoPanGains (0.0);
    EXPECT_LT (largestDifferenceFromMix (render, { { low, 0, 0, 6, left, right }, { high, 0, 0, 8, left, right } }), 1.0e-6);
    const auto mix = w.folder.getChildFile ("mix-as-rendered.wav");
    ASSERT_TRUE (render.copyFileTo (mix));

    // "Save As…" copies the render where the user says and deletes the temporary one.
    const auto saved = w.folder.getChildFile ("My mix.wav");
    ASSERT_TRUE (w.app.answerFileDialog ({ saved }));
    ASSERT_TRUE (w.user.click ("button", "Save As*")) << w.user.names ("button");
    ASSERT_TRUE (w.user.waitUntil ([&] { return saved.existsAsFile() && ! render.exists(); })) << renderLeftovers (w).joinIntoString (", ");
    EXPECT_EQ (runToEnd ({ "cmp", saved.getFullPathName(), mix.getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (w.user.waitFor ("listitem", "My mix.wav"));

    // Stems of both tracks into a folder chosen in the dialog: they sum to the mix.
    const auto stems = w.folder.getChildFile ("Stems");
    ASSERT_TRUE (stems.createDirectory());
    ASSERT_TRUE (w.user.click ("radio", "Stems"));
    ASSERT_TRUE (w.user.waitFor ("group", "Tracks"));
    EXPECT_EQ (w.user.attribute ("checkbox", "low", "checked"), w.user.attribute ("checkbox", "high", "checked"));
    ASSERT_TRUE (w.app.answerFileDialog ({ stems }));
    ASSERT_TRUE (w.user.click ("button", "Choose folder*"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.text ("group", "Destination").contains (stems.getFullPathName()); }))
        << w.user.text ("group", "Destination");

    const auto stemProgress = bounceAndWatch (w, "Bounce finished");
    EXPECT_TRUE (stemProgress.joinIntoString ("|").contains ("of 2")) << stemProgress.joinIntoString ("|");
    const auto lowStem = stems.getChildFile ("low.wav"), highStem = stems.getChildFile ("high.wav");
    ASSERT_TRUE (lowStem.existsAsFile() && highStem.existsAsFile()) << filesUnder (stems, "*").size();
    EXPECT_TRUE (w.user.exists ("listitem", "low.wav") && w.user.exists ("listitem", "high.wav")) << w.user.names ("listitem");
    EXPECT_LT (largestDifferenceFromMix (mix, { { lowStem, 0, 0, 8 }, { highStem, 0, 0, 8 } }), 1.0e-6);

    // A temporary mix nobody saved: closing the dialog asks, and "Discard" deletes it.
    ASSERT_TRUE (w.user.click ("radio", "Mix"));
    ASSERT_TRUE (w.user.click ("button", "Use a temporary render"));
    bounceAndWatch (w, "Bounce finished");
    const auto unsaved = filesUnder (w.app.cacheFolder(), "quillmoor_bounce_mix_*.wav");
    ASSERT_EQ (unsaved.size(), 1) << renderLeftovers (w).joinIntoString (", ");
    ASSERT_TRUE (w.user.click ("button", "Close"));
    ASSERT_TRUE (w.user.waitFor ("alertdialog", "Keep the unsaved bounces?"));
    ASSERT_TRUE (w.user.click ("button", "Discard"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! unsaved.getFirst().exists() && ! w.user.exists ("dialog", "Bounce"); }));

    // A long mix cancelled while it renders: "Bounce cancelled", and no file is left.
    const auto slowSine = w.sine ("long.wav", 60.0, 220.0);
    ASSERT_TRUE (w.importByDialog ({ slowSine }, "high@0-8000 long@0-60000 low@0-6000"));
    ASSERT_EQ (w.app.insertTestPlugin ("long", "testSlow"), "");
    ASSERT_TRUE (w.menu ("File", "Bounce*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Bounce"));
    const auto pushesBefore = w.app.pushesOf ("bounceMixProgress").size();
    ASSERT_TRUE (w.user.click ("button", "Bounce"));
    // The bar moves on with the render before the user thinks better of it.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("progressbar", "Bounce progress", "aria-valuetext").contains (" of 1:00"); }))
        << w.user.attribute ("progressbar", "Bounce progress", "aria-valuetext");
    EXPECT_GT (w.app.pushesOf ("bounceMixProgress").size(), pushesBefore);
    ASSERT_TRUE (w.user.click ("button", "Cancel bounce"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("status", "*").contains ("Bounce cancelled"); })) << w.user.allText ("status", "*");
    EXPECT_EQ (alerts (w), "");
    EXPECT_EQ (renderLeftovers (w).joinIntoString (", "), "");
    EXPECT_TRUE (w.user.exists ("button", "Bounce")) << "the form is back for the next bounce";
}

namespace
{
/** The cells of the page's table named `name`, row by row (the header row first). */
juce::var tableCells (Workflow& w, const juce::String& name)
{
    return w.app.evaluate ("Array.from(document.querySelectorAll('[role=table]')).filter(function (t) { return t.getAttribute('aria-label') === "
                           + juce::JSON::toString (name) + "; }).slice(0, 1).flatMap(function (t) { return Array.from(t.querySelectorAll('tr')); })"
                           ".map(function (r) { return Array.from(r.children).map(function (c) { return c.textContent; }); })")
        .value_or (juce::var());
}

/** A level as the table writes it: two decimals, "-∞" for silence. */
juce::String levelCell (double db)
{
    return db <= -100.0 ? juce::String (juce::CharPointer_UTF8 ("-\xe2\x88\x9e")) : juce::String (db, 2);
}

/** Waits until the page's progress bar `name` goes, noting the texts it showed. */
juce::StringArray watchProgress (Workflow& w, const juce::String& name, const std::function<bool()>& done)
{
    juce::StringArray shown;
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        if (const auto text = w.user.attribute ("progressbar", name, "aria-valuetext"); text.isNotEmpty())
            shown.addIfNotAlreadyThere (text);
        return done();
    })) << name;
    return shown;
}
} // namespace

TEST (BounceWorkflow, LoudnessAndSpectrumOfTwoTracksAndTheMasterFromTheirDialog)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const OwnDisplay display; // the test types Tab

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto low = w.sine ("low.wav", 6.0, 110.0), high = w.sine ("high.wav", 8.0, 140.0, 0.25);
    ASSERT_TRUE (w.importByDialog ({ low, high }, "high@0-8000 low@0-6000"));
    ASSERT_EQ (w.app.insertTestPlugin ("low", "testSlow"), "");
    const auto lowId = w.track ("low")["id"].toString(), highId = w.track ("high")["id"].toString();

    // View > Loudness and Spectrum…: both tracks and the master over the whole session.
    ASSERT_TRUE (w.menu ("View", "Loudness and Spectrum*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Loudness and Spectrum"));
    EXPECT_EQ (missedByTab (w).joinIntoString (", "), "") << "every control is reachable by Tab";
    for (const auto* name : { "low", "high", "Master" })
        ASSERT_TRUE (w.user.click ("checkbox", name)) << name;
    ASSERT_TRUE (w.user.click ("button", "Measure"));
    const auto progress = watchProgress (w, "Loudness progress", [&] { return w.user.exists ("img", "Level over time") || alerts (w).isNotEmpty(); });
    // A passing notice may end the watch first: the plot decides, and an alert still shown fails.
    ASSERT_TRUE (w.user.waitFor ("img", "Level over time")) << alerts (w);
    ASSERT_EQ (alerts (w), "");
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_LT (progress[i - 1].getIntValue(), progress[i].getIntValue()) << progress.joinIntoString ("|");

    // The table of the level curves says what the native measurement of the same tracks says.
    const auto reply = w.app.callForValue ("metering.measureTrackLoudness",
                                           quillmoor::json::object ({ { "trackIds", juce::Array<juce::var> { lowId, highId, "999" } },
                                                                      { "startTicks", 0 }, { "endTicks", 0 } }));
    ASSERT_TRUE (static_cast<bool> (reply["success"])) << quillmoor::testing::compactText (reply);
    ASSERT_TRUE (w.user.click ("button", "Show Level over time as table")) << w.app.lastEvaluationError();
    ASSERT_TRUE (w.user.waitFor ("table", "Level over time"));
    const auto cells = tableCells (w, "Level over time");
    const auto tracks = reply["tracks"];
    ASSERT_EQ (tracks.size(), 3);
    const auto points = tracks[0]["rmsDb"].size();
    ASSERT_EQ (cells.size(), points + 1) << "a header and one row a point";
    const juce::String levelHeaders { R"json(["Time (s)","low RMS (dBFS)","low peak (dBFS)","high RMS (dBFS)","high peak (dBFS)","Master RMS (dBFS)","Master peak (dBFS)"])json" };
    EXPECT_EQ (quillmoor::testing::compactText (cells[0]), levelHeaders);
    for (int p = 0; p < points; ++p)
    {
        juce::StringArray expected { juce::String (static_cast<double> (reply["startSeconds"]) + p * static_cast<double> (reply["intervalMs"]) / 1000.0, 2) };
        for (int t = 0; t < 3; ++t)
            expected.addArray ({ levelCell (tracks[t]["rmsDb"][p]), levelCell (tracks[t]["peakDb"][p]) });
        juce::StringArray shown;
        for (int c = 0; c < cells[p + 1].size(); ++c)
            shown.add (cells[p + 1][c].toString());
        ASSERT_EQ (shown.joinIntoString (" "), expected.joinIntoString (" ")) << "point " << p;
    }

    // The master's integrated loudness is the stored-file loudness of the mix bounced over the same range.
    const auto mix = w.app.callForValue ("bounce.mix", quillmoor::json::object ({ { "tailSeconds", 0 }, { "bitDepth", 32 }, { "sampleRate", 44100 } }));
    ASSERT_TRUE (static_cast<bool> (mix["success"])) << quillmoor::testing::compactText (mix);
    const auto analysis = w.app.callForValue ("audio.analyzeFile", quillmoor::json::object ({ { "filePath", mix["filePath"] } }));
    ASSERT_TRUE (analysis.hasProperty ("integratedLufs")) << quillmoor::testing::compactText (analysis);
    EXPECT_NEAR (static_cast<double> (tracks[2]["mastering"]["integratedLufs"]), static_cast<double> (analysis["integratedLufs"]), 1.0e-6);
    EXPECT_EQ (w.user.text ("status", "Integrated loudness of the master"), juce::String (static_cast<double> (analysis["integratedLufs"]), 1) + " LUFS");

    // Spectrum of the two tracks: two third-octave series and one masking row.
    ASSERT_TRUE (w.user.click ("tab", "Spectrum"));
    ASSERT_TRUE (w.user.click ("checkbox", "Master"));
    ASSERT_TRUE (w.user.click ("button", "Measure spectrum"));
    watchProgress (w, "Spectrum progress", [&] { return w.user.exists ("img", "Third-octave spectrum") || alerts (w).isNotEmpty(); });
    ASSERT_TRUE (w.user.waitFor ("img", "Third-octave spectrum")) << alerts (w);
    ASSERT_EQ (alerts (w), "");
    // The plot's table button comes with the plot, and takes clicks once its data has.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.click ("button", "Show Third-octave spectrum as table"); }, 30000)) << w.app.lastEvaluationError();
    ASSERT_TRUE (w.user.waitFor ("table", "Third-octave spectrum"));
    const auto bands = tableCells (w, "Third-octave spectrum");
    EXPECT_EQ (bands.size(), 31) << "a header and 30 bands";
    const juce::String bandHeaders { R"json(["Band","low (dBFS)","high (dBFS)"])json" };
    EXPECT_EQ (quillmoor::testing::compactText (bands[0]), bandHeaders);
    ASSERT_TRUE (w.user.click ("tab", "Masking"));
    ASSERT_TRUE (w.user.waitFor ("listbox", "Masking between tracks"));
    EXPECT_EQ (w.user.count ("option", "low and high*") + w.user.count ("option", "high and low*"), 1) << w.user.names ("option");
}

TEST (BounceWorkflow, AMeasurementCancelledFromItsDialogEndsAndTheNextOneRuns)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.importByDialog ({ w.sine ("long.wav", 60.0, 220.0) }, "long@0-60000"));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ (w.app.insertTestPlugin ("long", "testSlow"), "");

    ASSERT_TRUE (w.menu ("View", "Loudness and Spectrum*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Loudness and Spectrum"));
    ASSERT_TRUE (w.user.click ("checkbox", "long"));
    ASSERT_TRUE (w.user.click ("button", "Measure"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("progressbar", "Loudness progress", "aria-valuetext").isNotEmpty(); }));

    // Cancelled while it renders: the bar goes, the cancellation shows, no plot is drawn.
    ASSERT_TRUE (w.user.click ("button", "Cancel measurement")) << w.user.names ("button");
    ASSERT_TRUE (w.user.waitUntil ([&] { return alerts (w).contains ("Loudness measurement cancelled"); })) << alerts (w);
    EXPECT_FALSE (w.user.exists ("progressbar", "Loudness progress"));
    EXPECT_FALSE (w.user.exists ("button", "Cancel measurement"));
    EXPECT_FALSE (w.user.exists ("img", "Level over time"));

    // Asked again, it measures once the cancelled copy is gone.
    ASSERT_TRUE (w.user.click ("button", "Measure"));
    ASSERT_TRUE (w.user.waitFor ("img", "Level over time", hangLimitMs)) << alerts (w);
    EXPECT_EQ (alerts (w), "");
}

TEST (BounceWorkflow, QuittingDuringAMixStopsItAndTheProgramEndsCleanly)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.importByDialog ({ w.sine ("long.wav", 60.0, 220.0) }, "long@0-60000"));
    // Slow enough that the mix cannot end by itself while the program is asked to quit: a
    // finished mix would stay in the render folder.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ (w.app.insertTestPlugin ("long", "testSlow"), "");

    ASSERT_TRUE (w.menu ("File", "Bounce*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Bounce"));
    ASSERT_TRUE (w.user.click ("checkbox", "No tail"));
    ASSERT_TRUE (w.user.click ("button", "Bounce"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("progressbar", "Bounce progress", "aria-valuetext").contains (" of 1:00"); }));

    // The desktop asks the program to quit; the unsaved session is not saved.
    w.app.child().sendSignal (SIGTERM);
    // By its whole name: another "Don't ..." may stand before it.
    const auto dontSave = juce::String::fromUTF8 ("Don\xe2\x80\x99t save");
    ASSERT_TRUE (w.user.waitFor ("button", dontSave)) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", dontSave));
    ASSERT_TRUE (w.app.child().waitForExit (hangLimitMs)) << w.app.output();
    EXPECT_EQ (w.app.child().exitCode(), 0);
    EXPECT_TRUE (w.app.output().contains ("stage=cancel-bounce")) << w.app.output();
    EXPECT_EQ (renderLeftovers (w).joinIntoString (", "), "") << "neither the mix nor its partial file";
}

TEST (BounceWorkflow, AProgramKilledDuringTheSecondOfThreeStemsLeavesTheFirstWholeAndNoSecond)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto one = w.sine ("one.wav", 20.0, 220.0), two = w.sine ("two.wav", 20.0, 330.0), three = w.sine ("three.wav", 20.0, 440.0);
    ASSERT_TRUE (w.importByDialog ({ one, two, three }, "one@0-20000 three@0-20000 two@0-20000"));
    for (const auto* name : { "one", "two", "three" })
        ASSERT_EQ (w.app.insertTestPlugin (name, "testSlow"), "") << name;

    const auto stems = w.folder.getChildFile ("Stems");
    ASSERT_TRUE (stems.createDirectory());
    ASSERT_TRUE (w.menu ("File", "Bounce*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Bounce"));
    ASSERT_TRUE (w.user.click ("radio", "Stems"));
    ASSERT_TRUE (w.user.click ("checkbox", "No tail"));
    ASSERT_TRUE (w.app.answerFileDialog ({ stems }));
    ASSERT_TRUE (w.user.click ("button", "Choose folder*"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.text ("group", "Destination").contains (stems.getFullPathName()); }));
    ASSERT_TRUE (w.user.click ("button", "Bounce"));

    // Killed as soon as the second stem is under way.
    juce::String first, second;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        for (const auto& push : w.app.pushesOf ("bounceProgress"))
            if (static_cast<int> (push["currentTrackIndex"]) == 1)
                second = push["currentTrackName"].toString();
            else if (static_cast<int> (push["currentTrackIndex"]) == 0)
                first = push["currentTrackName"].toString();
        return second.isNotEmpty();
    })) << w.app.output();
    w.app.child().kill();
    ASSERT_TRUE (w.app.child().waitForExit (hangLimitMs));

    const auto firstStem = stems.getChildFile (first + ".wav");
    ASSERT_TRUE (firstStem.existsAsFile()) << first;
    EXPECT_EQ (runToEnd ({ "soxi", "-D", firstStem.getFullPathName() }).output.trim().getDoubleValue(), 20.0);
    EXPECT_FALSE (stems.getChildFile (second + ".wav").exists()) << "no file has the second stem's name";
}
