#include "devices/AudioDropoutMonitor.h"
#include "devices/VirtualInputTest.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor
{
struct VirtualCase
{
    const char* device;
    const char* type;
    bool isVirtual;
};

class VirtualInputs : public ::testing::TestWithParam<VirtualCase> {};

TEST_P (VirtualInputs, OnlyLoopbackAndDummyCardsAndOtherJackClientsAreVirtual)
{
    const auto cards = testing::makeTempFolder ("asound").getChildFile ("cards");
    cards.replaceWithText (" 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                           "                      HDA Intel PCH at 0xf7f10000 irq 33\n"
                           " 1 [Loopback       ]: Loopback - Loopback\n"
                           "                      Loopback 1\n"
                           " 2 [Dummy          ]: Dummy - Dummy\n"
                           "                      Dummy 1\n");
    const auto& c = GetParam();
    EXPECT_EQ (devices::isVirtualInputDevice (c.device, c.type, cards), c.isVirtual) << c.device << " on " << c.type;
}

INSTANTIATE_TEST_SUITE_P (Devices, VirtualInputs, ::testing::Values (
    VirtualCase { "Loopback, Loopback PCM", "ALSA", true },
    VirtualCase { "Dummy, Dummy PCM", "ALSA", true },
    VirtualCase { "HDA Intel PCH, ALC3246 Analog", "ALSA", false },
    VirtualCase { "Unknown Card", "ALSA", false },
    VirtualCase { "", "ALSA", false },
    VirtualCase { "system", "JACK", false },
    VirtualCase { "PulseAudio JACK Source", "JACK", true },
    VirtualCase { "", "JACK", false }));

TEST (AudioDropoutMonitor, TheSystemsWakeNoticeWinsOverThePollersGapForFifteenSeconds)
{
    auto& monitor = AudioDropoutMonitor::instance();
    monitor.noteWake ("notification", 1000);
    monitor.noteWake ("poll_gap", 5000);
    EXPECT_EQ (monitor.getWakeSource(), "notification");
    monitor.noteWake ("poll_gap", 16001);
    EXPECT_EQ (monitor.getWakeSource(), "poll_gap");
    EXPECT_EQ (monitor.getLastWakeMs(), 16001);

    monitor.noteSessionBoundary();
    EXPECT_TRUE (monitor.takeSessionBoundary());
    EXPECT_FALSE (monitor.isSessionBoundaryPending());

    monitor.setLowLatencyMonitoring (true);
    EXPECT_TRUE (monitor.isLowLatencyMonitoring());
}
} // namespace quillmoor
