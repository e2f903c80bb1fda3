// External plug-ins in a measurement's session copy, through the headless main window: the
// measurement guard's marker names them while the copy loads ("load", the one being
// created), renders ("render"), is torn down ("teardown") and for the grace time after it
// ("grace"), on QM Test Effect in both formats and on a Debian plug-in; the breadcrumb the
// copy leaves; and the refusal once a crash has blocked the plug-in from measurements.
#include "app/tests/bounce/BounceBridgeSupport.h"

#include "diagnostics/DiagnosticManager.h"
#include "pluginscan/MeasurementPluginGuard.h"
#include "render/LoudnessRenderer.h"

namespace quillmoor
{
namespace
{
using rendertests::BlockingPlugin;
using testing::compact;
using testing::params;
namespace mg = measurementguard;

/** Passes audio through; tells the test when an instance goes (the copy's goes with it). */
class DestructionProbe : public audioengine::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testDestructionProbe";

    explicit DestructionProbe (const audioengine::PluginCreationInfo& info) : Plugin (info) {}
    ~DestructionProbe() override
    {
        notifyListenersOfDeletion();
        if (onDestroyed)
            onDestroyed();
    }

    juce::String getName() const override { return "Destruction probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}

    static inline std::function<void()> onDestroyed;
};

/** One external plug-in to measure with: its format and its file or URI. */
struct External
{
    const char* format;
    juce::String file;
};

struct GuardedMeasuring : testing::BounceBridge
{
    mg::MeasurementPluginGuard& guard = w.window.getMeasurementGuard();
    audioengine::PluginManager& plugins = engine.getEngine().getPluginManager();

    GuardedMeasuring()
    {
        DiagnosticManager::instance().initialise (testing::makeTempFolder ("diagnostics"));
        plugins.createBuiltInType<DestructionProbe>();
        createTrack ("101", "Tone");
        place ("101", sox ("tone.wav", { "2", "sine", "1000", "gain", "-6" }), 0, 2);
    }

    ~GuardedMeasuring() override { DestructionProbe::onDestroyed = nullptr; }

    /** Lists the plug-in as a scan would and puts it into a slot of the track; its identifier. */
    juce::String insert (const External& plugin, const juce::String& trackId = "101")
    {
        plugins.refreshLV2Folders (juce::FileSearchPath (testing::testLv2Folder().getFullPathName() + ";/usr/lib/lv2"));
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : plugins.getFormatManager().getFormats())
            if (format->getName() == plugin.format)
                format->findAllTypesForFile (found, plugin.file);
        EXPECT_EQ (found.size(), 1) << plugin.file;
        if (found.isEmpty())
            return {};

        plugins.knownPluginList.addType (*found.getFirst());
        w.window.getInsertManager().getScanner().publishPluginSnapshot();
        const auto id = w.call ("inserts.create", params ({ { "trackId", trackId }, { "pluginType", found.getFirst()->createIdentifierString() } }))["insertId"].toString();
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return w.window.getInsertManager().getInsertById (id).isObject(); })) << plugin.file;
        return found.getFirst()->fileOrIdentifier;
    }

    mg::MarkerContents marker() const { return mg::readMarker (guard.getMarkerFile()); }

    static juce::var loudnessOf (const juce::String& trackId = "101")
    {
        return params ({ { "trackIds", juce::Array<juce::var> { trackId } }, { "startTicks", 0 }, { "endTicks", 1920 } });
    }

    juce::String lastPluginAction() const { return DiagnosticManager::instance().currentRunState()["lastPluginAction"]["action"].toString(); }
};

juce::String describe (const mg::MarkerContents& m)
{
    if (! m.present)
        return "none";
    return m.phase + (m.perPlugin ? " perPlugin" : " wholeList") + (m.loading ? " loading " + m.loading->identifier : juce::String())
           + " [" + mg::describe (m.plugins) + "]";
}
} // namespace

TEST_F (GuardedMeasuring, TheMarkerNamesTheCopysPluginsFromLoadToTheEndOfTheGrace)
{
    std::vector<External> cases { { "VST3", testing::testPluginBundle ("QM Test Effect").getFullPathName() },
                                  { "LV2", testing::testEffectUri } };
    if (juce::File ("/usr/lib/vst3/ZamComp.vst3").isDirectory())
        cases.push_back ({ "VST3", "/usr/lib/vst3/ZamComp.vst3" });

    for (int i = 0; i < static_cast<int> (cases.size()); ++i)
    {
        const auto& plugin = cases[static_cast<size_t> (i)];
        SCOPED_TRACE (plugin.file.toStdString());
        const auto track = createTrack (juce::String (200 + i), plugin.file.fromLastOccurrenceOf ("/", false, false));
        place (track, sox ("tone" + juce::String (i) + ".wav", { "2", "sine", "1000", "gain", "-6" }), 0, 2);
        const auto identifier = insert (plugin, track);
        ASSERT_TRUE (identifier.isNotEmpty());
        const mg::PluginEntry entry { identifier, plugin.file.contains ("ZamComp") ? "ZamComp" : "QM Test Effect", plugin.format };

        // What the marker says while each instance of the copy is made, and while the copy goes.
        std::vector<juce::String> atCreation, atTeardown;
        const auto previous = std::exchange (plugins.instanceCreationHook, [&] (const juce::PluginDescription& d, double rate, int block, juce::String& error)
        {
            atCreation.push_back (describe (marker()));
            return plugins.createInstanceFromFormats (d, rate, block, error);
        });
        addPlugin (track, DestructionProbe::xmlTypeName);
        DestructionProbe::onDestroyed = [&] { atTeardown.push_back (describe (marker())); };
        BlockingPlugin::close();
        addPlugin (track, BlockingPlugin::xmlTypeName);

        const auto index = send ("metering.measureTrackLoudness", loudnessOf (track));
        ASSERT_TRUE (BlockingPlugin::waitUntilHeld (60000));
        plugins.instanceCreationHook = previous;
        const auto listed = " [" + mg::describe ({ entry }) + "]";
        EXPECT_EQ (juce::StringArray (atCreation.data(), static_cast<int> (atCreation.size())).joinIntoString ("|"),
                   "load perPlugin loading " + identifier + listed) << "one instance, named as it is made";
        EXPECT_EQ (describe (marker()), "render wholeList" + listed);
        EXPECT_EQ (lastPluginAction(), "native.measurement.loudness.loadCopy");
        const auto details = DiagnosticManager::instance().currentRunState()["lastPluginAction"]["details"];
        EXPECT_EQ (details["plugins"].size(), 1) << compact (details);
        EXPECT_EQ (details["pluginName"].toString(), entry.name) << compact (details);

        BlockingPlugin::open();
        ASSERT_EQ (readSnapshot (reply (index))["success"], juce::var (true));
        DestructionProbe::onDestroyed = nullptr;
        EXPECT_EQ (juce::StringArray (atTeardown.data(), static_cast<int> (atTeardown.size())).joinIntoString ("|"), "teardown wholeList" + listed);
        EXPECT_EQ (describe (marker()), "grace wholeList" + listed);

        // The grace ends 5000 ms after the release, on the window's clock.
        w.clock.advance (4999);
        guard.checkGraceDeadline();
        EXPECT_EQ (describe (marker()), "grace wholeList" + listed);
        w.clock.advance (1);
        guard.checkGraceDeadline();
        EXPECT_EQ (describe (marker()), "none");
    }
}

TEST_F (GuardedMeasuring, ANewMeasurementsMarkerOutlivesTheGraceOfTheLastAndACopyWithoutExternalsWritesNone)
{
    // Only built-in plug-ins: no marker, no breadcrumb.
    ASSERT_EQ (readSnapshot (bounce ("metering.measureTrackLoudness", loudnessOf()))["success"], juce::var (true));
    EXPECT_EQ (describe (marker()), "none");
    EXPECT_NE (lastPluginAction(), "native.measurement.loudness.loadCopy");

    insert ({ "VST3", testing::testPluginBundle ("QM Test Effect").getFullPathName() });
    ASSERT_EQ (readSnapshot (bounce ("metering.measureTrackLoudness", loudnessOf()))["success"], juce::var (true));
    EXPECT_EQ (marker().phase, "grace");

    // A spectrum started during the grace: its own marker stays when the first grace ends.
    BlockingPlugin::close();
    addPlugin ("101", BlockingPlugin::xmlTypeName);
    const auto spectrum = send ("metering.measureTrackSpectrum", loudnessOf());
    ASSERT_TRUE (BlockingPlugin::waitUntilHeld (60000));
    EXPECT_EQ (lastPluginAction(), "native.measurement.spectrum.loadCopy");
    w.clock.advance (5000);
    guard.checkGraceDeadline();
    EXPECT_EQ (marker().phase, "render");
    BlockingPlugin::open();
    ASSERT_EQ (readSnapshot (reply (spectrum))["tracks"].size(), 1);
    EXPECT_EQ (marker().phase, "grace");
}

TEST_F (GuardedMeasuring, APluginACrashBlockedIsRefusedWithoutMarkerOrBreadcrumb)
{
    const auto identifier = insert ({ "VST3", testing::testPluginBundle ("QM Test Effect").getFullPathName() });

    // The marker a crash during a measurement left behind, read at the next start.
    guard.writeMarker ({ { identifier, "QM Test Effect", "VST3" } });
    guard.evaluateLeftoverMarker();
    ASSERT_EQ (guard.takeStartupNotices().size(), 1);

    const auto before = lastPluginAction();
    EXPECT_EQ (bounce ("metering.measureTrackLoudness", loudnessOf()).toString(),
               "error: QM Test Effect (VST3) can't be measured. Quillmoor Pro closed while it was measuring loudness or tone with a copy of it "
               "earlier, so measurements no longer load this plug-in. It still plays in the session. Measure a track that doesn't use it, "
               "or allow it again in Settings > Plug-ins (Crash-Blocked Plugins).");
    EXPECT_EQ (describe (marker()), "none");
    EXPECT_EQ (lastPluginAction(), before);
    EXPECT_TRUE (w.window.getLoudnessRenderer().isIdle());

    // Allowed again, it is measured.
    guard.unblock (identifier);
    EXPECT_EQ (readSnapshot (bounce ("metering.measureTrackLoudness", loudnessOf()))["success"], juce::var (true));
}
} // namespace quillmoor
