/*
 * Checks which input devices count as virtual, with a table of device names and types run against
 * a made-up ALSA card list. Each table row is a test run of its own: it writes the list to a
 * temporary folder, asks isVirtualInputDevice and compares the answer.
 */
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

// A card missing from the list and an empty name are not virtual. The JACK rows turn on the name
// alone: "system" is not virtual, another client is.
INSTANTIATE_TEST_SUITE_P (Devices, VirtualInputs, ::testing::Values (
    VirtualCase { "Loopback, Loopback PCM", "ALSA", true },
    VirtualCase { "Dummy, Dummy PCM", "ALSA", true },
    VirtualCase { "HDA Intel PCH, ALC3246 Analog", "ALSA", false },
    VirtualCase { "Unknown Card", "ALSA", false },
    VirtualCase { "", "ALSA", false },
    VirtualCase { "system", "JACK", false },
    VirtualCase { "PulseAudio JACK Source", "JACK", true },
    VirtualCase { "", "JACK", false }));

} // namespace quillmoor
