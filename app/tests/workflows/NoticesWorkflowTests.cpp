// Failures in the page's own words: files that are not audio imported through the dialog
// give a plain sentence naming the file, with the native text behind Details, and no
// internal id ever shows anywhere on the page.
#include "app/tests/workflows/PageWorkflow.h"

#include <random>

namespace
{
using namespace quillmoor::testing;

/** Every text the page shows or speaks (visible text, accessible names and descriptions,
    field values, tooltips) that holds an internal clip id; empty when none does. */
juce::String internalIdsShown (AppHarness& app)
{
    // The pattern needs a digit after "clip-", so an id such as clip-7 is found while clip-tone is
    // not. Attributes and field values are read element by element because innerText holds
    // neither. If the evaluation gives no answer, the fallback text is returned; it is not empty,
    // so callers that compare with "" fail rather than pass on a page that was never searched.
    return app.evaluate ("(function () {"
                         "  var found = [], id = /clip-\\d/;"
                         "  if (id.test(document.body.innerText)) found.push('text: ' + document.body.innerText.match(/.{0,40}clip-\\d.{0,20}/)[0]);"
                         "  document.querySelectorAll('*').forEach(function (el) {"
                         "    ['aria-label', 'aria-description', 'title', 'data-tooltip', 'placeholder', 'alt'].forEach(function (name) {"
                         "      var value = el.getAttribute(name); if (value && id.test(value)) found.push(name + ': ' + value); });"
                         "    if (typeof el.value === 'string' && id.test(el.value)) found.push('value: ' + el.value);"
                         "  });"
                         "  return found.join(' | ');"
                         "})()")
        .value_or ("the page did not answer")
        .toString();
}
} // namespace

TEST (NoticesWorkflows, FilesThatAreNotAudioGivePlainSentencesWithTheNativeTextBehindDetails)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    const auto folder = makeTempFolder ("not-audio");
    // Only the extension says WAV: the content is one line of plain text, so the failure has to
    // come from reading the file, not from its name.
    const auto broken = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("These are notes about a song, not a recording.\n"));
    const auto noise = folder.getChildFile ("noise.flac");
    {
        // The fixed seed gives the same megabyte of bytes on each run, so a failure can be
        // repeated.
        std::mt19937 random (34);
        juce::MemoryBlock bytes (1024 * 1024);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = static_cast<char> (random() & 0xff);
        ASSERT_TRUE (noise.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    for (const auto& file : { broken, noise })
    {
        SCOPED_TRACE (file.getFileName());
        // The curly quotes need fromUTF8, since a juce::String built from a plain char literal
        // expects ASCII. The closing * leaves the rest of the alert's text open.
        const auto sentence = juce::String::fromUTF8 ("“") + file.getFileName() + juce::String::fromUTF8 ("” could not be read as audio*");
        // Earlier notices (the audio output's, without a device) dismissed, so that the
        // only Details is this one's.
        for (int i = 0; i < 10 && w.user.exists ("button", "Dismiss notice"); ++i)
            w.user.click ("button", "Dismiss notice");
        // The answer is set before the menu item is chosen, so it is already there when the dialog
        // asks for a file.
        ASSERT_TRUE (w.app.answerFileDialog ({ file }) && w.menu ("File", "Import Audio*"));
        ASSERT_TRUE (w.user.waitFor ("alert", sentence)) << w.user.allText ("region", "Notices");
        EXPECT_EQ (w.user.count ("alert", sentence), 1);

        // Details holds what the native side said, which names the file's whole path.
        ASSERT_TRUE (w.user.click ("button", "Details"));
        // The sentence holds only the file name, so finding the full path proves that Details has
        // opened.
        ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", sentence).contains (file.getFullPathName()); }))
            << w.user.allText ("alert", sentence);
        // Searched while Details is still open, so that the native text is covered too.
        EXPECT_EQ (internalIdsShown (w.app), "");

        ASSERT_TRUE (w.user.click ("button", "Dismiss notice"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("alert", sentence); }));
    }
    EXPECT_EQ (w.regions().size(), 0) << "nothing was imported";
    // Reached only when no ASSERT above has failed, as those return from the test at once; after
    // such a failure the folder stays on disk.
    folder.deleteRecursively();
}

TEST (NoticesWorkflows, ARenamedFileOpensAsAPlaceholderThatLocateRelinksAndUndoPutsBack)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto drums = w.sine ("drums.wav", 2.0, 220.0);
    const auto bass = w.sine ("bass.wav", 2.0, 110.0, 0.3);
    ASSERT_TRUE (w.importByDialog ({ drums, bass }, "bass@0-2000 drums@0-2000"));
    ASSERT_TRUE (w.saveAs ("Relink"));
    const auto before = w.folder.getChildFile ("before.wav");
    // This reference render has to come before the move, while both sources are still in place.
    ASSERT_TRUE (renderInto (w, before, 2.0));

    const auto moved = drums.getSiblingFile ("drums-moved.wav");
    // Moved only after the save, so the session on disk still refers to the old path. A juce::File
    // is just a path, so `drums` goes on naming the old place, which the checks below rely on.
    ASSERT_TRUE (drums.moveFileTo (moved));
    ASSERT_TRUE (w.app.answerFileDialog ({ sessionsFolder().getChildFile ("Relink/Relink.qms") }));
    ASSERT_TRUE (w.menu ("File", "Open*"));

    // What could not be restored is named by its file, never by an internal id.
    ASSERT_TRUE (w.user.waitFor ("alertdialog", "Parts of*")) << w.user.names ("dialog");
    EXPECT_TRUE (w.user.allText ("list", "Not restored").contains (drums.getFullPathName())) << w.user.allText ("list", "Not restored");
    EXPECT_EQ (internalIdsShown (w.app), "");
    ASSERT_TRUE (w.user.click ("button", "OK"));

    // Reads the regions anew at each call, so the waits below see changes. The result has one
    // entry per region, so a clip used by two regions would appear twice.
    const auto placeholders = [&]
    {
        juce::StringArray clips;
        const auto all = w.regions();
        for (int i = 0; i < all.size(); ++i)
            if (static_cast<bool> (all[i]["audioMissing"]))
                clips.add (all[i]["clipId"].toString());
        return clips;
    };
    // Exactly one: drums is missing, while bass, which was not moved, must not be marked.
    ASSERT_TRUE (w.user.waitUntil ([&] { return placeholders().size() == 1; })) << compactText (w.regions());
    // Kept so that the end of the test can tell whether undo brings back this same clip.
    const auto missingClip = placeholders()[0];
    const auto notice = juce::String::fromUTF8 ("“drums.wav” is missing from ") + drums.getParentDirectory().getFullPathName() + "*";
    ASSERT_TRUE (w.user.waitFor ("status", notice)) << w.user.allText ("region", "Notices");

    ASSERT_TRUE (w.app.answerFileDialog ({ moved }));
    ASSERT_TRUE (w.user.click ("button", juce::String::fromUTF8 ("Locate…")));
    ASSERT_TRUE (w.user.waitUntil ([&] { return placeholders().isEmpty(); })) << compactText (w.regions());
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("status", notice); }));
    const auto relinked = w.folder.getChildFile ("relinked.wav");
    ASSERT_TRUE (renderInto (w, relinked, 2.0));
    // The comparison is byte for byte, so any change to the region's position, length or level
    // during the relink would show here as well.
    EXPECT_TRUE (sameSamples (before, relinked)) << "the located file plays as the renamed one did";

    // Checked first, so that the key press below is known to undo the relink and not some other
    // edit.
    ASSERT_TRUE (editMenuOffers (w, "Undo “Locate*"));
    ASSERT_TRUE (pressKeys (w, "z"));
    // The moved file still exists at this point, so the placeholder returns because the clip
    // refers to the old path again.
    EXPECT_TRUE (w.user.waitUntil ([&] { return placeholders() == juce::StringArray { missingClip }; })) << compactText (w.regions());
}
