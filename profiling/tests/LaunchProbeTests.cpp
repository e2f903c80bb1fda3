// The launch collection's thread and results, and the Linux probes' shaping and readers.
#include "profiling/LaunchCollection.h"
#include "profiling/LaunchProbes.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
namespace lp = quillmoor::launchprobe;
namespace qt = quillmoor::testing;

// Renders a value on a single line, so comparing the text checks the order of the properties as
// well as their values.
juce::String jsonText (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

// Polls every 5 ms for up to 2000 rounds, about 10 seconds, because the collection's results
// appear from another thread at no fixed moment.
bool waitFor (const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && ! done(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // Asks once more after the loop, so a condition that came true during the last sleep still
    // counts.
    return done();
}

// Gives each probe its own one-letter answer, so a result filed under the wrong name shows at
// once. The disks and antivirus probes take an interrupt flag, which these ignore because they
// return immediately.
lp::Probes constantProbes()
{
    lp::Probes probes;
    probes.otherProcesses = [] { return juce::var ("p"); };
    probes.power = [] { return juce::var ("w"); };
    probes.disks = [] (const std::atomic<bool>&) { return juce::var ("d"); };
    probes.antivirus = [] (const std::atomic<bool>&) { return juce::var ("a"); };
    return probes;
}
} // namespace

// Covers three ways the wait before the expensive probes can end: the delay runs out, the profile
// ends, or the collection is stopped. The cheap probes, otherProcesses and power, do not wait for
// the delay.
TEST (LaunchCollection, RunsTheExpensiveProbesOnlyWhileTheStartOutlastsTheDelay)
{
    {
        SCOPED_TRACE ("the delay passes first");
        // A delay of 0 lets the expensive probes follow the cheap ones without a wait.
        auto collection = lp::LaunchCollection::start (constantProbes(), 0);
        ASSERT_TRUE (waitFor ([&] { return collection->results()["status"] == juce::var ("complete"); }));
        const auto results = collection->results();
        EXPECT_EQ (results["expensiveCollection"], juce::var ("complete"));
        // Only the start of the text is compared, because the timings inside collectionMs differ
        // from run to run.
        EXPECT_TRUE (jsonText (results).startsWith (R"({"status": "complete", "expensiveCollection": "complete", "otherProcesses": "p", "power": "w", "disks": "d", "antivirus": "a", "collectionMs": {"antivirus": )"))
            << jsonText (results);
        EXPECT_TRUE (collection->stop (500));
    }
    {
        SCOPED_TRACE ("the profile ends first");
        // Ten minutes is far longer than waitFor's 10 seconds, so within this block only
        // profileEnded can end the delay.
        auto collection = lp::LaunchCollection::start (constantProbes(), 600000);
        // Waiting for the power answer proves that the cheap results are published during the
        // delay, while disks still reads as pending.
        ASSERT_TRUE (waitFor ([&] { return collection->results()["power"] == juce::var ("w"); }));
        EXPECT_EQ (collection->results()["disks"]["status"], juce::var ("pending"));
        collection->profileEnded();
        ASSERT_TRUE (waitFor ([&] { return collection->results()["status"] == juce::var ("complete"); }));
        const auto results = collection->results();
        EXPECT_EQ (results["expensiveCollection"], juce::var ("skipped_profile_ended_first"));
        EXPECT_EQ (jsonText (results["disks"]), R"({"status": "skipped_profile_ended_first"})");
        EXPECT_EQ (jsonText (results["antivirus"]), R"({"status": "skipped_profile_ended_first"})");
        // Only probes that ran leave a timing: otherProcesses and power make two, and the skipped
        // ones add none.
        EXPECT_EQ (results["collectionMs"].getDynamicObject()->getProperties().size(), 2);
    }
    {
        SCOPED_TRACE ("stopped during the delay");
        auto collection = lp::LaunchCollection::start (constantProbes(), 600000);
        // The 5000 ms is an upper limit on the wait; the stop has to cut the ten-minute delay
        // short to succeed within it.
        EXPECT_TRUE (collection->stop (5000));
        const auto results = collection->results();
        EXPECT_EQ (results["status"], juce::var ("cancelled"));
        EXPECT_EQ (results["expensiveCollection"], juce::var ("cancelled"));
        EXPECT_EQ (results["disks"]["status"], juce::var ("cancelled"));
        // Stopping again after a successful stop must still answer true, even with no time
        // allowed.
        EXPECT_TRUE (collection->stop (0));
    }
}

// Shows that one probe's exception does not keep the later probes from running, and that the end
// of a profile reaches an expensive probe that is already at work.
TEST (LaunchCollection, AThrowingProbeFailsAloneAndAnInterruptedScanIsReported)
{
    // Declared before the collection because the disks probe writes to it by reference from the
    // collection's thread. Locals are destroyed in reverse order, so the flag outlives the
    // collection.
    std::atomic<bool> disksSawInterrupt { false };
    auto probes = constantProbes();
    probes.power = []() -> juce::var { throw std::runtime_error ("no"); };
    probes.disks = [&] (const std::atomic<bool>& interrupt)
    {
        // The expensive probe gives up once the profile ends.
        while (! interrupt)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        disksSawInterrupt = true;
        return juce::var ("partial");
    };

    auto collection = lp::LaunchCollection::start (std::move (probes), 0);
    // The profile may end only once the expensive part has started. Ended during the delay, it
    // would give the skipped_profile_ended_first status of the test above instead.
    ASSERT_TRUE (waitFor ([&] { return collection->results()["expensiveCollection"] == juce::var ("started"); }));
    collection->profileEnded();
    ASSERT_TRUE (waitFor ([&] { return collection->results()["status"] == juce::var ("complete"); }));

    const auto results = collection->results();
    EXPECT_TRUE (disksSawInterrupt);
    EXPECT_EQ (jsonText (results["power"]), R"({"status": "failed"})");
    // The interrupted disks probe still returned a value, and that value is kept. The antivirus
    // probe comes after it and is not started any more, so it carries a status in place of an
    // answer.
    EXPECT_EQ (results["disks"], juce::var ("partial"));
    EXPECT_EQ (jsonText (results["antivirus"]), R"({"status": "stopped_profile_ended"})");
    EXPECT_EQ (results["expensiveCollection"], juce::var ("stopped_profile_ended"));
    // A probe that throws is timed like the others.
    EXPECT_TRUE (results["collectionMs"].hasProperty ("power"));
}

// Holds a probe inside its call so that stop must give up, then destroys the collection while that
// probe is still running.
TEST (LaunchCollection, AStopThatTimesOutLeavesTheThreadRunningOnItsOwnState)
{
    // Both flags are shared pointers captured by value, because the thread can still be reading
    // them after this test has returned.
    auto release = std::make_shared<std::atomic<bool>> (false);
    auto entered = std::make_shared<std::atomic<bool>> (false);
    lp::Probes probes;
    probes.otherProcesses = [release, entered]
    {
        *entered = true;
        while (! *release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return juce::var ("late");
    };

    auto collection = lp::LaunchCollection::start (std::move (probes), 0);
    // Without this wait, stop could arrive before the probe was entered and find a thread that is
    // able to finish in time.
    ASSERT_TRUE (waitFor ([&] { return entered->load(); }));
    // The probe spins until release is set, which happens only at the end, so 20 ms cannot be
    // enough.
    EXPECT_FALSE (collection->stop (20));
    // The results stay readable after the timeout, and they still say running because the probe
    // has not returned.
    EXPECT_EQ (collection->results()["status"], juce::var ("running"));
    EXPECT_FALSE (collection->stop (0)); // detached: only its finished flag is left to read
    // The owner goes first and release is set afterwards, so the thread has to finish with state
    // it holds itself.
    collection.reset();
    *release = true;
}

//==============================================================================
TEST (LaunchProbes, ClassifiesTheProgramsProcesses)
{
    struct Case
    {
        const char* name;
        const char* commandLine;
        // The first flag says whether the command line could be read. The second matters only when
        // it could not, as the second and fourth rows show.
        bool known, spawned;
        // Empty for a process that is not one of the program's.
        const char* role;
    };

    // The name is checked first, ignoring case and outer spaces, and the running program's own
    // name, here qm_app_tests, counts too. A known command line then decides by --PluginScan:, so
    // the second row stays pro although it was spawned. With an unknown one the spawned flag
    // decides, which makes the fourth row a scan_helper. The bash row shows that the argument
    // alone is not enough.
    for (const auto& c : { Case { "Quillmoor Pro", "/opt/q/Quillmoor Pro", true, false, "pro" },
                           Case { "quillmoor pro ", "", true, true, "pro" },
                           Case { "Quillmoor Pro", "/opt/q/Quillmoor Pro --PluginScan:pipe", true, false, "scan_helper" },
                           Case { "Quillmoor Pro", "", false, true, "scan_helper" },
                           Case { "Quillmoor Pro", "", false, false, "pro" },
                           Case { " quillmoor PLUGIN scanner ", "", false, false, "scan_helper" },
                           Case { "Quillmoor Pro.exe", "", true, false, "pro" },
                           Case { "qm_app_tests", "", true, false, "pro" },
                           Case { "bash", "Quillmoor Pro --PluginScan:x", true, false, "" } })
        EXPECT_EQ (lp::classifyQuillmoorProcess (c.name, "qm_app_tests", c.commandLine, c.known, c.spawned), c.role)
            << c.name << " / " << c.commandLine;
}

TEST (LaunchProbes, OtherProcessesAreCountedAndTheOldest16Listed)
{
    // With nothing to list, the oldest age is -1 rather than 0, which would read as a process that
    // has just started.
    EXPECT_EQ (jsonText (lp::shapeOtherProcesses ({}, "Quillmoor Pro")),
               R"({"otherProCount": 0, "otherScanHelperCount": 0, "oldestOtherAgeSeconds": -1, "processes": [], "processesNotListed": 0})");

    std::vector<lp::ProcessRecord> records;
    // Twenty processes aged 10.0 to 29.0 seconds, of which number 3 is a scan helper, leaving 19
    // counted as pro.
    for (int i = 0; i < 20; ++i)
        records.push_back ({ "Quillmoor Pro", i == 3 ? "Quillmoor Pro --PluginScan:a" : "Quillmoor Pro", true, 100 + i, 1, 10.0 + i });
    // By far the oldest, but not one of the program's, so it must change neither the counts nor
    // the oldest age.
    records.push_back ({ "bash", "bash", true, 200, 1, 999.0 });

    const auto shaped = lp::shapeOtherProcesses (records, "Quillmoor Pro");
    EXPECT_EQ (shaped["otherProCount"], juce::var (19));
    EXPECT_EQ (shaped["otherScanHelperCount"], juce::var (1));
    EXPECT_EQ (shaped["oldestOtherAgeSeconds"], juce::var (29.0));
    EXPECT_EQ (shaped["processes"].size(), 16);
    // Twenty matching processes less the 16 listed leave 4; bash is not among them.
    EXPECT_EQ (shaped["processesNotListed"], juce::var (4));
    // The list runs from oldest to youngest, so it opens with the last record added: 10.0 + 19 =
    // 29.0.
    EXPECT_EQ (jsonText (shaped["processes"][0]), R"({"role": "pro", "ageSeconds": 29.0})");

    // Equal ages keep the list's order; an unknown command line falls back on the parent;
    // ages are rounded to tenths.
    const auto tied = lp::shapeOtherProcesses ({ { "Quillmoor Pro", "", false, 7, 1, 5.04 },
                                                 { "Quillmoor Pro", "", false, 8, 7, 5.04 },
                                                 { "Quillmoor Pro", "", false, 9, 1, 5.06 } },
                                               "Quillmoor Pro");
    // Process 9 comes first because 5.06 is the greatest age, shown as 5.1. The other two tie at
    // 5.04, shown as 5.0, and keep their input order. Process 8 has process 7 as its parent, which
    // is itself one of the program's, so it is taken for a scan helper.
    EXPECT_EQ (jsonText (tied["processes"]), R"([{"role": "pro", "ageSeconds": 5.1}, {"role": "pro", "ageSeconds": 5.0}, {"role": "scan_helper", "ageSeconds": 5.0}])");
}

TEST (LaunchProbes, VolumesGroupTheirFoldersAndAreListedUpToEight)
{
    // The default free space is 5 x 1024^3 bytes, which is reported as 5.0 GB. The negative total
    // stands for an unknown size and is reported as -1.
    const auto volume = [] (const char* id, bool startup, std::int64_t freeBytes = 5368709120, std::int64_t totalBytes = -5)
    {
        lp::VolumeInfo info;
        info.statOk = true;
        info.volumeId = id;
        info.startupVolume = startup;
        info.solidState = startup ? "yes" : "";
        // Two leading spaces and 130 letters must come out as 120 letters, so the text is trimmed
        // before it is cut. Cutting first would leave only 118.
        info.model = startup ? juce::String ("  ") + juce::String::repeatedString ("m", 130) : juce::String();
        info.busType = startup ? juce::String::repeatedString ("b", 50) : juce::String ("USB");
        info.freeBytes = freeBytes;
        info.totalBytes = totalBytes;
        return info;
    };

    // Three entries share the volume 1:2, and temp appears twice among them, so they must merge
    // into one volume that names temp once. The sessions entry keeps a default VolumeInfo, without
    // the statOk that the others set.
    std::vector<std::pair<juce::String, lp::VolumeInfo>> entries {
        { "app data", volume ("1:2", true, 1181116006) }, { "temp", volume ("1:2", true) }, { "temp", volume ("1:2", true) },
        { "sessions", lp::VolumeInfo() },                 { "plug-ins (VST3)", volume ("3:4", false) },
    };

    auto shaped = lp::shapeVolumes (entries);
    // The sessions folder is counted here and adds no volume of its own.
    EXPECT_EQ (shaped["unreadFolders"], juce::var (1));
    EXPECT_EQ (shaped["volumesNotListed"], juce::var (0));
    // The free space comes from the first entry of the volume: 1181116006 / 1024^3 is 1.1, while
    // the later entries for it would give 5.0.
    EXPECT_EQ (jsonText (shaped["volumes"][0]),
               R"({"label": "startup", "holds": ["app data", "temp"], "startupVolume": true, "solidState": "yes", "model": ")"
                   + juce::String::repeatedString ("m", 120) + R"(", "busType": ")" + juce::String::repeatedString ("b", 40)
                   + R"(", "freeGB": 1.1, "totalGB": -1})");
    EXPECT_EQ (jsonText (shaped["volumes"][1]),
               R"j({"label": "other-1", "holds": ["plug-ins (VST3)"], "startupVolume": false, "solidState": "unknown", "model": "", "busType": "USB", "freeGB": 5.0, "totalGB": -1})j");

    entries.clear();
    for (int i = 0; i < 10; ++i)
        entries.emplace_back ("f" + juce::String (i), volume (juce::String (i).toRawUTF8(), i == 1));
    shaped = lp::shapeVolumes (entries);
    EXPECT_EQ (shaped["volumes"].size(), 8);
    EXPECT_EQ (shaped["volumesNotListed"], juce::var (2));
    // Volumes keep the order of the input, and the startup volume does not use up a number. With
    // the startup volume second, the eighth place is therefore other-7.
    EXPECT_EQ (shaped["volumes"][0]["label"], juce::var ("other-1"));
    EXPECT_EQ (shaped["volumes"][1]["label"], juce::var ("startup"));
    EXPECT_EQ (shaped["volumes"][7]["label"], juce::var ("other-7"));
}

TEST (LaunchProbes, ReadsProcessesAndPowerFromProcAndSys)
{
    // The arguments are separated by a NUL, as in /proc, and sizeof keeps the final NUL as well.
    // The joined text expected below has a space for the separator and nothing for the last one.
    static const char arguments[] = "/opt/Quillmoor Pro/Quillmoor Pro\0--PluginScan:pipe";
    const juce::MemoryBlock commandLine (arguments, sizeof (arguments));
    // The name in parentheses contains a closing parenthesis itself, so the fields must be counted
    // from the last one. Only then is S the state and 17 the parent.
    const auto stat = "4242 (Quillmoor Pro) x) S 17 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 5000 0 0";

    const auto record = lp::processFromProcTexts (4242, stat, commandLine, 80.0, 100);
    ASSERT_TRUE (record.has_value());
    // The kernel's name here is "Quillmoor Pro) x", so the expected name can only come from the
    // command line's first argument.
    EXPECT_EQ (record->name, "Quillmoor Pro");
    EXPECT_EQ (record->parentPid, 17);
    // The process started at tick 5000, which at 100 ticks a second is 50 seconds after boot. With
    // 80 seconds of uptime its age is 30.
    EXPECT_DOUBLE_EQ (record->ageSeconds, 30.0);
    EXPECT_TRUE (record->commandLineKnown);
    EXPECT_EQ (record->commandLine, "/opt/Quillmoor Pro/Quillmoor Pro --PluginScan:pipe");

    // A process whose command line is gone (a zombie) keeps its kernel name.
    const auto zombie = lp::processFromProcTexts (5, "5 (Quillmoor Pro) Z 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0", {}, 80.0, 100);
    ASSERT_TRUE (zombie.has_value());
    EXPECT_FALSE (zombie->commandLineKnown);
    EXPECT_EQ (zombie->name, "Quillmoor Pro");
    // The text ends before the start time field, so there is no record at all rather than one with
    // a made-up age.
    EXPECT_FALSE (lp::processFromProcTexts (6, "6 (short) S 1", {}, 80.0, 100).has_value());

    // One supply's folder: its type file and the one other file that matters for the case.
    struct Supply
    {
        const char* name;
        const char* type;
        const char* file;
        const char* value;
    };
    struct Case
    {
        const char* what;
        std::vector<Supply> supplies;
        const char* onBattery;
    };

    // Mains that are online outweigh a battery that says Discharging. A full battery without any
    // mains entry proves neither answer, so it stays unknown.
    for (const auto& c : { Case { "no supplies", {}, "unknown" },
                           Case { "mains online", { { "AC", "Mains", "online", "1" }, { "BAT0", "Battery", "status", "Discharging" } }, "no" },
                           Case { "battery discharging", { { "AC", "Mains", "online", "0" }, { "BAT0", "Battery", "status", "Discharging" } }, "yes" },
                           Case { "battery full, no mains", { { "BAT0", "Battery", "status", "Full" } }, "unknown" } })
    {
        const auto folder = qt::makeTempFolder ("power_supply");
        for (const auto& s : c.supplies)
        {
            ASSERT_TRUE (folder.getChildFile (s.name).createDirectory());
            // The values end in a newline, as the kernel's own files do, so the reader has to trim
            // them.
            ASSERT_TRUE (folder.getChildFile (s.name).getChildFile ("type").replaceWithText (juce::String (s.type) + "\n"));
            ASSERT_TRUE (folder.getChildFile (s.name).getChildFile (s.file).replaceWithText (juce::String (s.value) + "\n"));
        }
        EXPECT_EQ (lp::onBatteryFrom (folder), c.onBattery) << c.what;
    }
}

TEST (LaunchProbes, TheRealProbesAnswerInTheirShapes)
{
    const auto folder = qt::makeTempFolder ("probed");
    // Of the three folders only the first exists; the missing path and the empty File must not
    // become volumes.
    auto probes = lp::realProbes ([folder] { return lp::FolderList { { "temp", folder }, { "gone", folder.getChildFile ("missing") }, { "empty", juce::File() } }; },
                                  15000);

    std::atomic<bool> interrupt { false };
    const auto disks = probes.disks (interrupt);
    EXPECT_EQ (disks["volumes"].size(), 1);
    EXPECT_EQ (disks["volumes"][0]["holds"][0], juce::var ("temp"));
    EXPECT_GT ((double) disks["volumes"][0]["totalGB"], 0.0);

    // With the flag set beforehand, the disks probe visits no folder but still returns its full
    // shape with empty values. That keeps its readers from needing a special case.
    interrupt = true;
    EXPECT_EQ (jsonText (probes.disks (interrupt)), R"({"volumes": [], "volumesNotListed": 0, "unreadFolders": 0})");
    EXPECT_EQ (jsonText (probes.antivirus (interrupt)),
               R"({"status": "not_windows", "products": [], "productsNotListed": 0, "anyRealTimeProtectionOn": "unknown"})");

    // Other helpers' programs may run on this machine: only the shape is certain.
    const auto others = probes.otherProcesses();
    EXPECT_TRUE (others.hasProperty ("otherProCount") && others.hasProperty ("processes"));
    // The part up to the first comma depends on the machine's power supply, so it is cut off and
    // only the fixed answers are compared.
    EXPECT_EQ (jsonText (probes.power()).fromFirstOccurrenceOf (",", false, false),
               R"( "batterySaver": "unknown", "powerPlan": "unknown", "lowPowerMode": "unknown", "thermalState": ""})");
}
