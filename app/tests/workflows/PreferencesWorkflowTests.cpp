// The page's own preferences through the page: the dialog opened from the keyboard, values
// kept across a restart, and a preferences file the page cannot take set aside with one
// notice while the program carries on with the defaults.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;

const juce::String askBeforeDeleting = "Ask before deleting a track with regions, sends or lanes";
const juce::String unreadableNotice = "Your preferences could not be read*";

/** Where the program keeps the page's preferences: its folder in the user's documents. */
juce::File preferencesFile()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro/preferences.json");
}

/** Ctrl+, in the arrange view; true once the dialog shows. */
bool openPreferences (Workflow& w)
{
    return pressKeys (w, ",") && w.user.waitFor ("dialog", "Preferences");
}

/** The preferences a fresh file would give: the two this test changes at their defaults. */
void expectDefaults (Workflow& w, const juce::String& why)
{
    ASSERT_TRUE (openPreferences (w)) << why;
    EXPECT_TRUE (w.user.checked ("checkbox", askBeforeDeleting)) << why;
    ASSERT_TRUE (w.user.click ("tab", "Editing")) << why;
    ASSERT_TRUE (w.user.waitFor ("combobox", "Default snap")) << why;
    EXPECT_EQ (w.user.text ("combobox", "Default snap"), "bar") << why;
    EXPECT_TRUE (w.user.click ("button", "Close")) << why;
}
} // namespace

TEST (PreferencesWorkflows, ChangesMadeInTheDialogAreKeptAcrossARestart)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    juce::File folders;
    {
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        folders = w.app.folderRoot();
        ASSERT_TRUE (openPreferences (w)) << w.user.names ("menuitem");
        ASSERT_TRUE (w.user.checked ("checkbox", askBeforeDeleting));
        ASSERT_TRUE (w.user.click ("checkbox", askBeforeDeleting));
        ASSERT_TRUE (w.user.click ("tab", "Editing") && w.user.waitFor ("combobox", "Default snap"));
        ASSERT_TRUE (w.user.choose ("combobox", "Default snap", "1/8"));
        ASSERT_TRUE (w.user.click ("button", "Close"));

        // The file is written shortly after the last change.
        const auto file = preferencesFile();
        ASSERT_TRUE (w.user.waitUntil ([&]
        {
            const auto stored = juce::JSON::parse (file.loadFileAsString());
            return stored["askBeforeDeletingTrack"] == juce::var (false) && stored["defaultSnap"] == juce::var ("1/8");
        })) << file.loadFileAsString();
        ASSERT_EQ (w.app.quit(), 0);
    }

    Workflow again ({}, {}, folders);
    ASSERT_TRUE (again.startNewSession()) << again.app.output();
    EXPECT_TRUE (again.user.waitUntil ([&] { return again.user.text ("combobox", "Snap") == "1/8"; })) << "the new session's snap";
    ASSERT_TRUE (openPreferences (again));
    EXPECT_FALSE (again.user.checked ("checkbox", askBeforeDeleting));
    ASSERT_TRUE (again.user.click ("tab", "Editing") && again.user.waitFor ("combobox", "Default snap"));
    EXPECT_EQ (again.user.text ("combobox", "Default snap"), "1/8");
    EXPECT_FALSE (preferencesFile().getSiblingFile ("preferences.json.unreadable").exists());
}

TEST (PreferencesWorkflows, AFileThePageCannotTakeIsSetAsideWithOneNoticeAndTheDefaultsApply)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // Each would have changed both preferences had it been read.
    const juce::String changes = "\"askBeforeDeletingTrack\": false, \"defaultSnap\": \"1/8\"";
    juce::String huge = "{" + changes + ", \"padding\": \"";
    huge << juce::String::repeatedString ("x", 10 * 1024 * 1024) << "\"}";
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "10 MB", huge },
        { "an unclosed bracket", "[" },
        { "nested 1,000 deep", "{" + changes + ", \"deep\": " + juce::String::repeatedString ("[", 1000) + juce::String::repeatedString ("]", 1000) + "}" },
    };

    for (const auto& entry : cases)
    {
        SCOPED_TRACE (entry.what);
        const auto file = preferencesFile();
        const auto setAside = file.getSiblingFile ("preferences.json.unreadable");
        setAside.deleteFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (entry.text));
        const auto size = file.getSize();

        Workflow w;
        ASSERT_TRUE (w.app.waitForFrontendReady()) << w.app.output();
        ASSERT_TRUE (w.user.waitFor ("status", unreadableNotice)) << w.user.allText ("region", "Notices");
        EXPECT_EQ (w.user.count ("status", unreadableNotice), 1);

        EXPECT_TRUE (w.user.waitUntil ([&] { return setAside.existsAsFile() && ! file.exists(); }));
        EXPECT_EQ (setAside.getSize(), size) << "the file set aside is the one the user had";

        // The program carries on, with the defaults.
        ASSERT_TRUE (w.user.waitFor ("button", "New session") && w.user.click ("button", "New session") && w.user.waitFor ("application", "Timeline"));
        EXPECT_EQ (w.user.text ("combobox", "Snap"), "bar");
        expectDefaults (w, entry.what);
        EXPECT_LE (w.user.count ("status", unreadableNotice), 1) << "one notice only";
        EXPECT_EQ (w.app.quit(), 0);
    }
}
