// Starting the real program for the tests of external plug-ins: a start that scans the
// test plug-ins, and the wait until the page is up on a new session with the scan done.
#pragma once

#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"

#include <optional>

namespace quillmoor::testing
{
inline AppHarness::Options scanningStart (std::optional<juce::File> folders = std::nullopt)
{
    AppHarness::Options options;
    options.display = AppHarness::Options::Display {};
    options.arguments = { "--plugin-scan" };
    options.folders = std::move (folders);
    return options;
}

/** The page is up on a new session and the start's plug-in scan has ended. */
inline bool readyOnANewSession (AppHarness& app, PageUser& user)
{
    return app.waitForFrontendReady() && user.waitFor ("button", "New session", 60000) && user.click ("button", "New session")
           && user.waitFor ("application", "Timeline")
           && user.waitUntil ([&] { return ! static_cast<bool> (app.callForValue ("plugins.getScanStatus")["scanning"]); });
}
} // namespace quillmoor::testing
