/*
 * Exercises the helpers for temporary bounce files against real files on disk: which names count
 * as own, what may be deleted, and what an in-use mark or a sweep leaves alone. Deletion, marks
 * and sweep all work in the folder that directory() returns, while legacy renders and partial
 * names get temporary folders of their own. Paths matter as much as names here, since several
 * cases reach the same file by another spelling. Within a test the order of calls counts, because
 * later expectations build on files that earlier steps wrote, marked or deleted.
 */
#include "render/TemporaryRenders.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::temprender;

TEST (TemporaryRenders, OwnAndLegacyNames)
{
    // A mix name needs one run of digits and a region name exactly two, joined by a single
    // underscore: "region_3_1700000000000" passes, while "region_3", "region_3__4" and
    // "region_1_2_3" do not. The extension is compared with its case, so ".WAV" fails.
    const std::pair<const char*, bool> own[] = {
        { "quillmoor_bounce_mix_1700000000000.wav", true }, { "quillmoor_bounce_region_3_1700000000000.wav", true },
        { "quillmoor_bounce_mix_.wav", false },             { "quillmoor_bounce_mix_12a.wav", false },
        { "quillmoor_bounce_mix_12.WAV", false },           { "quillmoor_bounce_region_3.wav", false },
        { "quillmoor_bounce_region_3__4.wav", false },      { "quillmoor_bounce_region_1_2_3.wav", false },
        { "quillmoor_bounce_region__4.wav", false },        { "quillmoor_bounce_12.wav", false },
    };
    for (const auto& [name, expected] : own)
        EXPECT_EQ (isOwnRenderName (name), expected) << name;

    EXPECT_TRUE (isLegacyMixRenderName ("quillmoor_bounce_12.wav"));
    EXPECT_FALSE (isLegacyMixRenderName ("quillmoor_bounce_mix_12.wav"));
    EXPECT_FALSE (isLegacyMixRenderName ("quillmoor_bounce_.wav"));
    EXPECT_EQ (mixRenderFile (juce::File ("/r"), 0).getFileName(), "quillmoor_bounce_mix_0.wav");
    // A name made from a negative number is not recognised as own, so the two functions agree only
    // from zero upwards.
    EXPECT_FALSE (isOwnRenderName (mixRenderFile (juce::File ("/r"), -5).getFileName()));
}

TEST (TemporaryRenders, DeleteOnlyOwnRendersDirectlyInTheFolder)
{
    const auto folder = directory();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto render = mixRenderFile (folder, 42);
    render.replaceWithText ("x");
    const auto below = folder.getChildFile ("sub").getChildFile (render.getFileName());
    below.create();
    const auto foreign = folder.getChildFile ("song.wav");
    foreign.replaceWithText ("x");
    // The link has a valid own name but points at the foreign file, so a check of the name alone
    // would accept it.
    const auto link = mixRenderFile (folder, 43);
    foreign.createSymbolicLink (link, true);

    // In order: the folder itself, an own name one level down, a foreign name, the link, two
    // spellings with "." and ".." that lead to the real render, a bare file name and an empty
    // path. The render still exists at this point, so a refusal cannot be mistaken for a missing
    // file.
    const auto refused = { folder.getFullPathName(), below.getFullPathName(), foreign.getFullPathName(), link.getFullPathName(),
                           folder.getFullPathName() + "/./" + render.getFileName(), folder.getFullPathName() + "/sub/../" + render.getFileName(),
                           render.getFileName(), juce::String() };
    for (const auto& path : refused)
        EXPECT_EQ (deleteRender (folder, path), DeleteResult::refused) << path;

    EXPECT_TRUE (below.existsAsFile() && foreign.existsAsFile() && link.existsAsFile());
    EXPECT_EQ (deleteRender (folder, render.getFullPathName()), DeleteResult::deleted);
    EXPECT_EQ (deleteRender (folder, render.getFullPathName()), DeleteResult::missing);
    // The render is already gone here, yet the answer is refused and not missing: the path is
    // judged before the file is looked for.
    EXPECT_EQ (deleteRender (folder, render.getFullPathName().toUpperCase()), DeleteResult::refused) << "paths compare exactly";
}

TEST (TemporaryRenders, MarksAndPendingDeletions)
{
    const auto folder = directory();
    folder.createDirectory();
    const auto render = mixRenderFile (folder, 7);
    render.replaceWithText ("x");
    // The same file written from the home folder, so the mark below holds only if both spellings
    // resolve to one path.
    const auto tilde = "~/" + render.getRelativePathFrom (juce::File::getSpecialLocation (juce::File::userHomeDirectory));

    {
        // Two marks on one file overlap; the inner one ends first, and the file must stay in use
        // until this one ends too.
        const auto first = std::make_unique<ScopedInUse> (tilde);
        {
            ScopedInUse second (render.getFullPathName());
            EXPECT_TRUE (isInUse (render.getFullPathName()));
        }
        EXPECT_TRUE (isInUse (render.getFullPathName())) << "the second mark still holds it";
        EXPECT_FALSE (isInUse (render.getFullPathName().toUpperCase()));

        // The doubled path must be kept once. The retry drops "gone.wav", which does not exist,
        // and keeps the render, which is still marked.
        pendingDeletes().add (render.getFullPathName());
        pendingDeletes().add (render.getFullPathName());
        pendingDeletes().add (folder.getChildFile ("gone.wav").getFullPathName());
        pendingDeletes().retry (folder);
        EXPECT_EQ (pendingDeletes().paths(), juce::StringArray (render.getFullPathName()));
        EXPECT_TRUE (render.existsAsFile());
    }

    // Both marks have ended, so the same retry now deletes the file and empties the list.
    pendingDeletes().retry (folder);
    EXPECT_FALSE (render.exists());
    EXPECT_TRUE (pendingDeletes().paths().isEmpty());
}

TEST (TemporaryRenders, SweepRemovesOnlyStaleOwnRenders)
{
    const auto folder = directory();
    const auto legacy = quillmoor::testing::makeTempFolder ("legacy");
    folder.getChildFile ("sub").createDirectory();

    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    const auto make = [&old] (const juce::File& file, bool stale)
    {
        // Writing sets the modification time to now, so the old time has to be set afterwards.
        file.replaceWithText ("x");
        if (stale)
            file.setLastModificationTime (old);
        return file;
    };

    const auto staleOwn = make (mixRenderFile (folder, 1), true);
    const auto freshOwn = make (mixRenderFile (folder, 2), false);
    const auto staleForeign = make (folder.getChildFile ("mine.wav"), true);
    const auto staleDeep = make (folder.getChildFile ("sub").getChildFile ("quillmoor_bounce_mix_3.wav"), true);
    const auto staleLegacy = make (legacy.getChildFile ("quillmoor_bounce_5.wav"), true);
    const auto ownInLegacy = make (legacy.getChildFile ("quillmoor_bounce_mix_6.wav"), true);
    const auto stalePartial = make (partialFileFor (mixRenderFile (folder, 7)), true);
    const auto freshPartial = make (partialFileFor (mixRenderFile (folder, 8)), false);
    const auto staleForeignPartial = make (folder.getChildFile (".mine.wav.partial"), true);

    // The limit is one hour ago: stale files are two hours old and fall before it, fresh ones
    // after it. The three deletions are staleOwn, staleLegacy and stalePartial.
    const auto result = sweepStaleRenders (folder, legacy, juce::Time::currentTimeMillis() - 3600000);
    EXPECT_EQ (result.deleted, 3);
    EXPECT_EQ (result.failed, 0);
    EXPECT_FALSE (staleOwn.exists() || staleLegacy.exists() || stalePartial.exists());
    // The sweep does not go into subfolders, and in the legacy folder a current-style name is left
    // alone however old it is.
    EXPECT_TRUE (freshOwn.exists() && staleForeign.exists() && staleDeep.exists() && ownInLegacy.exists());
    EXPECT_TRUE (freshPartial.exists() && staleForeignPartial.exists());
}

TEST (TemporaryRenders, PartialsAreHiddenSiblingsThatNeverTakeAnExistingName)
{
    const auto folder = quillmoor::testing::makeTempFolder ("partials");
    const auto destination = folder.getChildFile ("Drums.wav");

    const auto first = partialFileFor (destination);
    EXPECT_EQ (first.getFileName(), ".Drums.wav.partial");
    // Once the first name is taken by a file, the next call has to move on to a numbered one.
    first.replaceWithText ("someone's");
    EXPECT_EQ (partialFileFor (destination).getFileName(), ".Drums.wav.2.partial");

    // An own partial is a dot, a full own render name, an optional number and ".partial"; a
    // missing dot, a foreign name or a counter that is no number rules it out.
    EXPECT_TRUE (isOwnPartialRenderName (".quillmoor_bounce_mix_12.wav.partial"));
    EXPECT_TRUE (isOwnPartialRenderName (".quillmoor_bounce_region_1_12.wav.3.partial"));
    EXPECT_FALSE (isOwnPartialRenderName ("quillmoor_bounce_mix_12.wav.partial"));
    EXPECT_FALSE (isOwnPartialRenderName (".Drums.wav.partial"));
    EXPECT_FALSE (isOwnPartialRenderName (".quillmoor_bounce_mix_12.wav.x.partial"));
}
