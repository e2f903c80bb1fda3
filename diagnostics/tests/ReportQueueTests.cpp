// The report queue the page lists, fetches and acknowledges, its quarantine and the
// accounting of failed uploads, on a manager with a hand-driven clock.
#include "diagnostics/DiagnosticManager.h"

#include "diagnostics/DiagnosticFiles.h"
#include "FakeProcessFacts.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace qt = quillmoor::testing;

namespace
{
constexpr std::int64_t minute = 60000;
constexpr std::int64_t hour = 60 * minute;

// Gives each test its own temporary folder, a clock that moves only by hand and a started manager.
// Tests write queue files directly, call the manager, then look at the folder. The clock and facts
// are declared before the manager because it is constructed from them, and members are destroyed
// in reverse order, so the manager goes first.
struct QueueFixture
{
    // Padded with zeros to 20 digits, this time is the 00000001800000000000 prefix of the file
    // names used below.
    quillmoor::ManualClock clock { 1'800'000'000'000 };
    qt::FakeProcessFacts facts;
    juce::File folder = qt::makeTempFolder ("Diagnostics");
    std::unique_ptr<DiagnosticManager> manager = std::make_unique<DiagnosticManager> (clock, facts);

    QueueFixture() { manager->initialise (folder); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }
    juce::File queue() const { return folder.getChildFile ("report-queue"); }
    juce::File quarantine() const { return folder.getChildFile ("report-quarantine"); }

    /** A queue file written `ageMs` before the clock's now. */
    juce::File put (const juce::String& name, const juce::String& content, std::int64_t ageMs = 0) const
    {
        const auto file = queue().getChildFile (name);
        file.replaceWithText (content);
        // Set after the write, which would otherwise leave the real time on the file. Ages are
        // judged against the manual clock, so an unset time would make them meaningless.
        file.setLastModificationTime (juce::Time (clock.wallMillis() - ageMs));
        return file;
    }

    // Reports written here share one time prefix, so their file names differ only by id and sort
    // by it.
    juce::File putReport (const juce::String& id, const juce::String& incidentType = "frontend_diagnostic") const
    {
        return put ("00000001800000000000-" + id + ".json",
                    R"({"schemaVersion": 3, "reportId": ")" + id + R"(", "incidentType": ")" + incidentType + R"("})");
    }

    // Asking for the list also moves stale files to quarantine, so some tests call this for that
    // effect and ignore the ids.
    juce::StringArray listedIds()
    {
        juce::StringArray ids;

        // Kept in a local so that the array outlives the loop; looping over the array of a
        // temporary would leave it dangling.
        const auto reports = manager->getQueuedReports();

        for (const auto& report : *reports.getArray())
            ids.add (report["reportId"].toString());

        return ids;
    }

    // The record lies beside the quarantined file, under the same name with ".reason" added.
    juce::var reasonOf (const juce::String& quarantinedName) const
    {
        return qt::parseJson (quarantine().getChildFile (quarantinedName + ".reason").loadFileAsString());
    }

    // Reads the folder directly rather than asking the manager, because another listing could
    // itself move files and queue more notices.
    int noticesQueued() const
    {
        int notices = 0;

        for (const auto& file : queue().findChildFiles (juce::File::findFiles, false, "*.json"))
            if (file.loadFileAsString().contains ("\"diagnostic_report_quarantined\""))
                ++notices;

        return notices;
    }

    // Reports one failed upload the way a caller would, as an object of named values. The var
    // takes a counted reference to the new object, so nothing here deletes it.
    juce::var failed (const juce::String& id, const juce::String& kind, int status = 500, const juce::String& answer = {})
    {
        auto* params = new juce::DynamicObject();
        params->setProperty ("reportId", id);
        params->setProperty ("kind", kind);
        params->setProperty ("status", status);
        params->setProperty ("answer", answer);
        return manager->reportUploadFailed (juce::var (params));
    }

    // Replaces the failure record of a report with one of chosen ages. This lets a test stand
    // hours into a series of failures without moving the clock, which would also age the queue
    // files.
    void writeAttempts (const juce::String& id, int counted, std::int64_t firstAgoMs, std::int64_t lastAgoMs) const
    {
        const auto now = clock.wallMillis();
        queue().getChildFile ("00000001800000000000-" + id + ".json.attempts")
            .replaceWithText ("{\"countedFailures\": " + juce::String (counted) + ", \"firstCountedAtMs\": " + juce::String (now - firstAgoMs)
                              + ", \"lastCountedAtMs\": " + juce::String (now - lastAgoMs) + ", \"lastStatus\": 500}");
    }
};
} // namespace

TEST (ReportQueue, QueueFileNames)
{
    const std::string digits (20, '7');

    struct Case
    {
        std::string name;
        bool queued;
    };

    // The rejected names each break a different rule: total length, number of digits, case of the
    // extension, separator, and a non-digit in the twentieth place. The 19-digit name has an extra
    // letter to bring it to 27 characters, so its length cannot be what rejects it.
    const Case cases[] = {
        { digits + "-a.json", true },              // 27 characters
        { digits + "-.json", false },              // 26
        { digits.substr (1) + "-ab.json", false }, // 19 digits
        { digits + "-a.JSON", false },
        { digits + "_a.json", false },
        { "0000000000000000000x-a.json", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (DiagnosticManager::isQueuedReportFileName (c.name), c.queued) << c.name;
}

TEST (ReportQueue, ListsFetchesAndAcknowledgesReports)
{
    QueueFixture f;
    // Written in reverse order, so the expected "aaa,bbb" shows sorting by name and not the order
    // of writing.
    f.putReport ("bbb");
    f.putReport ("aaa");
    f.put ("notes.json", "{\"reportId\": \"x\"}"); // not a queue name: never listed or touched

    EXPECT_EQ (f.listedIds().joinIntoString (","), "aaa,bbb");
    EXPECT_EQ (f.manager->getQueuedReport ("aaa")["incidentType"], juce::var ("frontend_diagnostic"));
    EXPECT_TRUE (f.manager->getQueuedReport ("zzz").isVoid());

    // The failure record belongs to its report and has to go with it when the report is
    // acknowledged.
    f.queue().getChildFile ("00000001800000000000-aaa.json.attempts").replaceWithText ("{}");
    EXPECT_TRUE (f.manager->acknowledgeQueuedReport ("aaa"));
    // The first call deleted the file, so a repeated acknowledgement finds nothing and answers
    // false.
    EXPECT_FALSE (f.manager->acknowledgeQueuedReport ("aaa"));
    EXPECT_FALSE (f.queue().getChildFile ("00000001800000000000-aaa.json.attempts").exists());
    EXPECT_TRUE (f.file ("diagnostic.log").loadFileAsString().contains ("report aaa delivered"));
    EXPECT_TRUE (f.queue().getChildFile ("notes.json").exists());

    // A file named for one id that carries another is neither served nor deleted.
    f.put ("00000001800000000000-ccc.json", "{\"reportId\": \"other\"}");
    EXPECT_TRUE (f.manager->getQueuedReport ("ccc").isVoid());
    EXPECT_FALSE (f.manager->acknowledgeQueuedReport ("ccc"));
}

TEST (ReportQueue, UnreadableFilesAreQuarantinedOnceAMinuteOld)
{
    QueueFixture f;
    // One second short of the minute, and the files below one second past it. Both contents are
    // unreadable as reports, so age alone decides which are moved.
    f.put ("00000001800000000000-young1.json", "[]", 59000);
    f.put ("00000001800000000000-young2.json", "{\"x\": 1}", 59000);
    EXPECT_TRUE (f.listedIds().isEmpty());
    EXPECT_FALSE (f.quarantine().exists()) << "59 s: a writer may still be at work";

    f.put ("00000001800000000000-old1.json", "[]", 61000);
    f.put ("00000001800000000000-old2.json", "{\"x\": 1}", 61000);
    EXPECT_TRUE (f.listedIds().isEmpty()) << "unreadable files are not listed";

    // "[]" parses, but it is not an object and is recorded as not_json; an object without an id is
    // recorded as no_report_id.
    const auto notJson = f.reasonOf ("00000001800000000000-old1.json");
    EXPECT_EQ (notJson["reason"], juce::var ("unreadable"));
    EXPECT_EQ (notJson["detail"], juce::var ("not_json"));
    // The content holds no id, so this one can only come from the file name.
    EXPECT_EQ (notJson["reportId"], juce::var ("old1"));
    EXPECT_EQ (f.reasonOf ("00000001800000000000-old2.json")["detail"], juce::var ("no_report_id"));
    EXPECT_EQ (f.quarantine().getChildFile ("quarantined-total.txt").loadFileAsString(), "2");
    EXPECT_TRUE (f.queue().getChildFile ("00000001800000000000-young1.json").exists());

    // The notices were queued during the listing above, whose answer was still empty; they show up
    // in the next one.
    EXPECT_EQ (f.noticesQueued(), 2) << "one notice per move";
    EXPECT_EQ (f.listedIds().size(), 2) << "the notices are reports of their own";
}

TEST (ReportQueue, InterruptedWritesAreQuarantinedAfterTenMinutes)
{
    QueueFixture f;
    // Nine minutes is under the limit and eleven is over it, so p1 stays while p2 and the hidden
    // temporary file go.
    f.put ("00000001800000000000-p1.json.part", "{\"reportId\": \"p1\"", 9 * minute);
    f.put (".00000001800000000000-t1_temp1a2b.json", "{", 11 * minute);
    f.put ("00000001800000000000-p2.json.part", "{\"reportId\": \"p2\"", 11 * minute);
    f.listedIds();

    EXPECT_TRUE (f.queue().getChildFile ("00000001800000000000-p1.json.part").exists());

    // The move drops the ".part" ending, so the file is found under its final name, while
    // `fileName` in the record keeps the name it had in the queue. The temporary file likewise
    // loses its leading dot and "_temp1a2b".
    const auto part = f.reasonOf ("00000001800000000000-p2.json");
    EXPECT_EQ (part["detail"], juce::var ("interrupted_write"));
    EXPECT_EQ (part["fileName"], juce::var ("00000001800000000000-p2.json.part"));
    EXPECT_EQ (f.reasonOf ("00000001800000000000-t1.json")["detail"], juce::var ("interrupted_write"));
    EXPECT_EQ (f.noticesQueued(), 2);
}

TEST (ReportQueue, TheQuarantineKeepsTheNewestTwentyWithinTenMebibytes)
{
    QueueFixture f;
    f.quarantine().createDirectory();
    const auto now = f.clock.wallMillis();

    // q00 is 25 minutes old and q24 is one minute old, so a higher number means a newer entry.
    for (int i = 0; i < 25; ++i)
    {
        const auto file = f.quarantine().getChildFile ("00000001800000000000-q" + juce::String (i).paddedLeft ('0', 2) + ".json");
        file.replaceWithText ("{}");
        file.setLastModificationTime (juce::Time (now - (25 - i) * minute));
    }

    // A reason record with no report beside it, which pruning is expected to remove as well.
    f.quarantine().getChildFile ("00000001800000000000-orphan.json.reason").replaceWithText ("{}");
    // This move brings the entries to 26. Keeping 20 drops q00 to q05 and leaves q06 to q24 plus
    // the file just moved.
    f.put ("00000001800000000000-bad.json", "[]", 2 * minute); // its quarantine prunes
    f.listedIds();

    // The pattern does not match names ending in ".json.reason", so reports are counted without
    // their records.
    auto kept = f.quarantine().findChildFiles (juce::File::findFiles, false, "*.json");
    EXPECT_EQ (kept.size(), 20);
    EXPECT_FALSE (f.quarantine().getChildFile ("00000001800000000000-q05.json").exists()) << "the oldest five went";
    EXPECT_TRUE (f.quarantine().getChildFile ("00000001800000000000-q06.json").exists());
    EXPECT_FALSE (f.quarantine().getChildFile ("00000001800000000000-orphan.json.reason").exists());

    // A newest entry larger than 10 MiB is removed even so.
    const auto big = f.quarantine().getChildFile ("00000001800000000000-big.json");
    // The temporary string lives until the end of this statement, so its data stays valid while it
    // is written.
    big.replaceWithData (std::string (11 * 1024 * 1024, 'x').data(), 11 * 1024 * 1024);
    // Being the newest rules out removal by age or by count, which leaves the size of 11 MiB as
    // the reason.
    big.setLastModificationTime (juce::Time (now));
    f.put ("00000001800000000000-bad2.json", "[]", 2 * minute);
    f.listedIds();
    EXPECT_FALSE (big.exists());
}

TEST (ReportQueue, UploadFailuresAreCountedAtMostHourlyAndQuarantineWhenTheyKeepFailing)
{
    QueueFixture f;
    f.putReport ("r1");

    auto first = f.failed ("r1", "server_error");
    EXPECT_EQ (quillmoor::json::toString (first, quillmoor::json::Layout::compact), R"({"found":true,"quarantined":false,"countedFailures":1})");

    // The last counted failure is half an hour old, so the next one leaves the count at 1 but
    // still records its status.
    f.writeAttempts ("r1", 1, 30 * minute, 30 * minute);
    EXPECT_EQ (static_cast<int> (f.failed ("r1", "server_error", 503)["countedFailures"]), 1);
    const auto attempts = qt::parseJson (f.queue().getChildFile ("00000001800000000000-r1.json.attempts").loadFileAsString());
    EXPECT_EQ (static_cast<int> (attempts["lastStatus"]), 503) << "the status is kept even when not counted";

    // Just over an hour has passed since the last counted failure, so this one counts and the
    // total becomes 2.
    f.writeAttempts ("r1", 1, 61 * minute, 61 * minute);
    EXPECT_EQ (static_cast<int> (f.failed ("r1", "server_error")["countedFailures"]), 2);

    // Nine failures are on record, the first 72 hours back and the last two hours back. The next
    // one is counted as the tenth and moves the report to quarantine, together with a notice and
    // the removal of its failure record.
    f.writeAttempts ("r1", 9, 72 * hour, 2 * hour);
    const auto repeated = f.failed ("r1", "server_error");
    EXPECT_EQ (quillmoor::json::toString (repeated, quillmoor::json::Layout::compact),
               R"({"found":true,"quarantined":true,"countedFailures":10,"reason":"server_error_repeated"})");
    EXPECT_FALSE (f.queue().getChildFile ("00000001800000000000-r1.json.attempts").exists());
    EXPECT_EQ (f.noticesQueued(), 1);

    // An id with no queued report still gets a full answer, with `found` false and a count of
    // zero.
    EXPECT_EQ (quillmoor::json::toString (f.failed ("gone", "server_error"), quillmoor::json::Layout::compact),
               R"({"found":false,"quarantined":false,"countedFailures":0})");
}

TEST (ReportQueue, RejectedReportsQuarantineAtOnceWithTheirCountAndAnswerCut)
{
    QueueFixture f;
    f.putReport ("r2", "native_process_crash");
    f.putReport ("r3");
    f.writeAttempts ("r2", 3, 5 * hour, 2 * hour);

    // The answer text is 600 characters long, and the record keeps 500 of them.
    const auto rejected = f.failed ("r2", "rejected", 422, juce::String::repeatedString ("a", 600));
    EXPECT_TRUE (static_cast<bool> (rejected["quarantined"]));
    // The rejection does not add to the count: it stays at 3 although the last counted failure is
    // two hours old, long enough for a server error to have been counted.
    EXPECT_EQ (static_cast<int> (rejected["countedFailures"]), 3);

    const auto record = f.reasonOf ("00000001800000000000-r2.json");
    EXPECT_EQ (record["answer"].toString().length(), 500);
    EXPECT_EQ (static_cast<int> (record["countedFailures"]), 3);
    EXPECT_EQ (record["incidentType"], juce::var ("native_process_crash"));

    EXPECT_FALSE (static_cast<bool> (f.failed ("r3", "REJECTED")["quarantined"])) << "only the exact kind quarantines at once";
    // The second failure comes at the same clock time as the first, so the hourly limit keeps the
    // count at 1.
    EXPECT_EQ (static_cast<int> (f.failed ("r3", "REJECTED")["countedFailures"]), 1);
}

TEST (ReportQueue, BeforeTheServiceStartsNothingIsFoundAndFailuresAnswerFalse)
{
    quillmoor::ManualClock clock;
    qt::FakeProcessFacts facts;
    // `initialise` is not called here, so the manager has no folder to work in, and each call
    // still has to give an empty or false answer.
    DiagnosticManager manager (clock, facts);

    EXPECT_EQ (manager.getQueuedReports().size(), 0);
    EXPECT_FALSE (manager.acknowledgeQueuedReport ("x"));
    // Before the start the answer is a plain false instead of the usual object, so a caller can
    // tell the two states apart.
    EXPECT_EQ (manager.reportUploadFailed (juce::var (new juce::DynamicObject())), juce::var (false));
}
