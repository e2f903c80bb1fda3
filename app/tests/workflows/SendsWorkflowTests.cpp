// Sends made on the mixer strips: a send to a bus made with it, post-fader and then
// pre-fader, sounds as numpy's sum of the direct and the sent signal.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;
} // namespace

TEST (SendsWorkflows, APostThenPreFaderSendToANewBusSoundsAsTheSumOfBothPaths)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // A 440 Hz tone on a mono track, 4 s.
    const auto tone = w.sine ("tone.wav", 4.0, 440.0, 0.5);
    ASSERT_TRUE (addToneTrack (w, tone, 4.0));

    // Add send > New bus…: the bus and the send come in one go.
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("button", "Add send from Tone") && w.user.click ("button", "Add send from Tone"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "New bus*") && w.user.click ("menuitem", "New bus*"));
    ASSERT_TRUE (w.user.waitFor ("button", "Create bus and send") && w.user.click ("button", "Create bus and send"));
    const juce::String send = "send from Tone to Bus 1";
    ASSERT_TRUE (w.user.waitFor ("slider", "Level of " + send)) << w.user.names ("slider");

    // -6 dB on the send's fader law.
    ASSERT_TRUE (w.user.slide ("slider", "Level of " + send, std::exp ((-6.0 - 6.0) / 20.0)));
    juce::var sends;
    ASSERT_TRUE (w.user.waitUntil ([&] { return (sends = w.app.callForValue ("sends.getAll")).size() == 1 && std::abs (static_cast<double> (sends[0]["levelDb"]) + 6.0) < 0.05; }))
        << compactText (sends);
    const double sendGain = gainOfDecibels (static_cast<double> (sends[0]["levelDb"]));
    EXPECT_FALSE (static_cast<bool> (sends[0]["preFader"]));

    // The tone reaches the master at the centre pan, directly and through the bus; a
    // mono track's post-fader send hears its fader too, a pre-fader one does not.
    const auto [centreL, centreR] = monoPanGains (0.0);
    const auto mix = [&, centreL = centreL, centreR = centreR] (double faderGain, double sentGain)
    {
        return std::vector<MixPiece> { { tone, 0, 0, 4, centreL * faderGain, centreR * faderGain },
                                       { tone, 0, 0, 4, centreL * sentGain, centreR * sentGain } };
    };
    EXPECT_LT (w.renderAgainst (4.0, mix (1.0, sendGain)), 1e-4) << "post-fader at 0 dB";

    ASSERT_TRUE (w.user.slide ("slider", "Volume of track Tone", -20.0));
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (static_cast<double> (w.track ("Tone")["faderGain"]) + 20.0) < 0.05; }));
    const double faderGain = gainOfDecibels (static_cast<double> (w.track ("Tone")["faderGain"]));
    EXPECT_LT (w.renderAgainst (4.0, mix (faderGain, sendGain * faderGain)), 1e-4) << "post-fader at -20 dB";

    ASSERT_TRUE (w.user.click ("button", "Pre-fader " + send));
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.app.callForValue ("sends.getAll")[0]["preFader"]); }));
    EXPECT_LT (w.renderAgainst (4.0, mix (faderGain, sendGain)), 1e-4) << "pre-fader";
}
