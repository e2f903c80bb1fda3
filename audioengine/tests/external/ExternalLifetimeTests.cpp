// How external plug-ins come and go: load errors, asynchronous creation, the instance
// creation hook, the released-instance callback, and LV2 bundles installed while the
// program runs.

#include "ExternalTestSupport.h"

#include <thread>

using namespace externaltests;

namespace
{
/** A format that must create with the message thread free, and answers from a thread of
    its own a moment later. */
class AsyncTestFormat final : public juce::AudioPluginFormat
{
public:
    juce::String getName() const override { return "AsyncTest"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    // Matches the "async:one" identifier that asyncDescription() gives.
    bool fileMightContainThisPluginType (const juce::String& file) override { return file.startsWith ("async:"); }
    juce::String getNameOfPluginFromIdentifier (const juce::String& file) override { return file; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return true; }

    /** Lets the answers go and joins the threads that gave them. */
    void finishAnswers()
    {
        // The event is manual-reset and stays signalled, so it frees every waiting thread, and a
        // creation asked for later is answered without a wait.
        answer.signal();

        for (auto& t : answering)
            t.join();

        // Makes a second call harmless: a thread cannot be joined twice, and the destructor calls
        // this again.
        answering.clear();
    }

    // The threads use `answer` through `this`, so they must be finished before the members are
    // destroyed.
    ~AsyncTestFormat() override { finishAnswers(); }

    // `asked` resets itself when a wait succeeds, so one signal is seen once; `answer` stays set.
    juce::WaitableEvent asked, answer { true };

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        asked.signal();
        // The callback is copied into the thread because this function returns long before it is
        // called. `answering` has no lock, so finishAnswers() belongs on the thread that creates.
        answering.emplace_back ([this, callback]
        {
            answer.wait (-1);
            // Runs on the answering thread, which is what makes the engine carry the result over
            // to the message thread.
            callback (std::make_unique<FakeProcessor>(), {});
        });
    }

private:
    std::vector<std::thread> answering;
};

juce::PluginDescription asyncDescription()
{
    auto d = fakeDescription();
    // Has to equal AsyncTestFormat::getName() for the description to reach that format.
    d.pluginFormatName = "AsyncTest";
    d.fileOrIdentifier = "async:one";
    return d;
}

void destroy (ExternalRig& rig, ae::ExternalPlugin* plugin)
{
    plugin->removeFromParent();
    // Taking the plug-in off its track is not enough, as the cache is also asked to let go of
    // unused ones. Callers must not touch `plugin` after this.
    rig.edit->getPluginCache().releaseUnusedPlugins();
}
} // namespace

TEST (ExternalPluginLifetime, LoadErrorsSayWhatWentWrong)
{
    struct Case
    {
        const char* name;
        // A function and not a ready description, because the LV2 case looks its plug-in up in the
        // engine that the loop makes for it.
        std::function<juce::PluginDescription (ae::Engine&)> description;
        const char* error;
    };

    // The texts are compared whole, so a change to the engine's wording has to be made here too.
    const Case cases[] = {
        { "an LV2 library without a descriptor",
          [] (ae::Engine& e) { return *describe (e, "LV2", "http://quillmoor.test/plugins/lv2-no-descriptor").getFirst(); },
          "Plugin was located, but could not be opened" },
        { "a VST3 module without a factory",
          [] (ae::Engine&)
          {
              juce::PluginDescription d;
              d.pluginFormatName = "VST3";
              d.name = "NoFactory";
              d.fileOrIdentifier = quillmoor::testing::testPluginBundle ("NoFactory").getFullPathName();
              return d;
          },
          "Unable to load VST-3 plug-in file" },
        { "a file that is not there",
          [] (ae::Engine&)
          {
              juce::PluginDescription d;
              d.pluginFormatName = "VST3";
              d.name = "Gone";
              d.fileOrIdentifier = "/nowhere/Gone.vst3";
              return d;
          },
          "No installed plug-in matches Gone" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new engine for each case, so that one failed load cannot affect the next.
        ExternalRig rig;
        const auto description = c.description (*rig.engine);
        auto plugin = rig.edit->getPluginCache().createNewPlugin (ae::ExternalPlugin::create (*rig.engine, description));
        auto* external = dynamic_cast<ae::ExternalPlugin*> (plugin.get());
        ASSERT_NE (external, nullptr);
        // A failed load still leaves a plug-in object: it has no instance, is not waiting for one,
        // carries the reason and reports itself missing.
        EXPECT_EQ (external->getAudioPluginInstance(), nullptr);
        EXPECT_FALSE (external->isInitialisingAsync());
        EXPECT_EQ (external->getLoadError(), c.error);
        EXPECT_TRUE (external->isMissing());
    }
}

TEST (ExternalPluginLifetime, AnAsynchronousCreationLandsOnTheMessageThread)
{
    ExternalRig rig;
    // The format manager takes ownership, so the raw pointer is good for as long as the engine's
    // manager lives.
    auto* format = new AsyncTestFormat();
    rig.engine->getPluginManager().getFormatManager().addFormat (format);

    auto* fx = rig.addExternal (*rig.addTrack(), asyncDescription());
    ASSERT_NE (fx, nullptr);
    EXPECT_TRUE (fx->isInitialisingAsync());
    EXPECT_EQ (fx->getAudioPluginInstance(), nullptr);
    // Waiting for an instance is not the same as missing one; compare the failed loads above,
    // which are missing and not initialising.
    EXPECT_FALSE (fx->isMissing());

    // The request must have arrived first, or finishAnswers() would find no thread to join. A wait
    // of 0 only polls, which leaves the message loop free to run.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([format] { return format->asked.wait (0); }));
    format->finishAnswers();
    // finishAnswers() has joined the thread, so the callback has already returned. The message
    // loop has not run since, hence there is still no instance.
    EXPECT_EQ (fx->getAudioPluginInstance(), nullptr) << "an answer from another thread waits for the message thread";

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([fx] { return fx->getAudioPluginInstance() != nullptr; }));
    EXPECT_FALSE (fx->isInitialisingAsync());
    // The parameters of the instance appear along with it.
    EXPECT_NE (fx->getAutomatableParameterByID ("drive"), nullptr);
}

TEST (ExternalPluginLifetime, ReleasedInstancesGoToTheCallbackOrAreDeletedLaterOnTheMessageThread)
{
    ExternalRig rig;
    auto& manager = rig.engine->getPluginManager();
    bool releaseReturned = false, deletedAfterRelease = false, deletedOnMessageThread = false;
    ScopedFakeProcessors fakes (manager, [&]
    {
        // Takes the value of `releaseReturned` at the moment of deletion, so it turns true only if
        // destroy() had already returned by then.
        deletedAfterRelease = releaseReturned;
        deletedOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    });

    // With a callback: it owns them.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> collected;
    // The callback refers to `collected`, so the previous one is put back below before that vector
    // goes out of scope.
    const auto previous = std::exchange (manager.releasedInstanceCallback,
                                         [&] (std::unique_ptr<juce::AudioPluginInstance> i) { collected.push_back (std::move (i)); });
    destroy (rig, rig.addExternal (*rig.addTrack(), fakeDescription()));
    ASSERT_EQ (collected.size(), 1u);
    EXPECT_NE (dynamic_cast<FakeProcessor*> (collected.front().get()), nullptr);
    manager.releasedInstanceCallback = previous;
    // Deletes the collected instance here, which can set the flags; they are cleared again before
    // the second half.
    collected.clear();

    // Without: deleted on a later turn of the message loop.
    releaseReturned = deletedAfterRelease = deletedOnMessageThread = false;
    destroy (rig, rig.addExternal (*rig.addTrack(), fakeDescription()));
    // Set only once destroy() is back. A deletion inside destroy() would have recorded false, and
    // the wait below would then fail.
    releaseReturned = true;
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return deletedAfterRelease; }));
    EXPECT_TRUE (deletedOnMessageThread);
}

TEST (ExternalPluginLifetime, ACreationThatLandsAfterItsPluginIsGoneIsReleased)
{
    ExternalRig rig;
    auto& manager = rig.engine->getPluginManager();
    auto* format = new AsyncTestFormat();
    manager.getFormatManager().addFormat (format);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> collected;
    manager.releasedInstanceCallback = [&] (std::unique_ptr<juce::AudioPluginInstance> i) { collected.push_back (std::move (i)); };

    // The plug-in is gone before the format has answered, so the instance has no owner when it
    // arrives.
    destroy (rig, rig.addExternal (*rig.addTrack(), asyncDescription()));
    // Called on every turn because the request may not have reached the format yet. Early calls
    // find no threads; a later one joins the thread that answered, and the instance then comes
    // through the message loop.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { format->finishAnswers(); return ! collected.empty(); }));
    // `collected` is destroyed before `rig`, so the callback must not outlive this point and be
    // called while the engine shuts down.
    manager.releasedInstanceCallback = nullptr;
}

TEST (ExternalPluginLifetime, TheHookMakesEveryInstanceWhileItIsSet)
{
    ExternalRig rig;
    // Descriptions of real plug-ins, so a FakeProcessor in their place can only have come from the
    // hook.
    const auto vst3 = testEffect (*rig.engine, Format::vst3), lv2 = testEffect (*rig.engine, Format::lv2);
    auto* track = rig.addTrack();

    {
        // The inner scope ends the hook's life before the checks that follow it.
        ScopedFakeProcessors fakes (rig.engine->getPluginManager());

        for (const auto& d : { vst3, lv2 })
            EXPECT_NE (dynamic_cast<FakeProcessor*> (rig.addExternal (*track, d)->getAudioPluginInstance()), nullptr);

        EXPECT_EQ (fakes.made, 2);
    }

    EXPECT_FALSE (rig.engine->getPluginManager().instanceCreationHook) << "put back";
    auto* real = rig.addExternal (*track, vst3)->getAudioPluginInstance();
    ASSERT_NE (real, nullptr);
    // The same VST3 description now gives an instance that is not a fake.
    EXPECT_EQ (dynamic_cast<FakeProcessor*> (real), nullptr);
}

TEST (ExternalPluginLifetime, AnLv2BundleInstalledLaterIsCreatedOnceItsFolderIsHandedOver)
{
    EngineWithEdit rig;
    auto& manager = rig.engine->getPluginManager();
    manager.getFormatManager();   // the LV2 format is built now, before the bundle exists

    const auto folder = quillmoor::testing::makeTempFolder ("lv2-later");
    // The bundle is copied into a new folder that the LV2 format has not been told about.
    ASSERT_TRUE (quillmoor::testing::testLv2Bundle ("QM Test Effect").copyDirectoryTo (folder.getChildFile ("QM Test Effect.lv2")));

    // Filled in by hand, since no scan has seen the bundle at this point.
    juce::PluginDescription d;
    d.pluginFormatName = "LV2";
    d.name = "QM Test Effect";
    d.fileOrIdentifier = quillmoor::testing::testEffectUri;

    auto before = rig.edit->getPluginCache().createNewPlugin (ae::ExternalPlugin::create (*rig.engine, d));
    // The cast to a reference throws if the cache made some other kind of plug-in.
    EXPECT_EQ (dynamic_cast<ae::ExternalPlugin&> (*before).getLoadError(), "No installed plug-in matches QM Test Effect");

    manager.refreshLV2Folders (juce::FileSearchPath (folder.getFullPathName()));
    // A second plug-in from the same description: the folder handed over is the only thing that
    // changed between the two attempts.
    auto after = rig.edit->getPluginCache().createNewPlugin (ae::ExternalPlugin::create (*rig.engine, d));
    auto& external = dynamic_cast<ae::ExternalPlugin&> (*after);
    EXPECT_NE (external.getAudioPluginInstance(), nullptr) << external.getLoadError();
    // Two main channels and two side-chain channels make the 4.
    EXPECT_EQ (external.getInputChannelNames().size(), 4) << "stereo main and stereo side-chain";
}
