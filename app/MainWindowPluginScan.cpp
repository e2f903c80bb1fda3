// The main window's part of the start-up's plug-in scan: it takes over a scan the splash
// started, or runs a large one once it is shown, and reports its progress to the page.

#include "app/MainWindow.h"

#include "foundation/Json.h"

#include <iostream>

namespace quillmoor
{
bool MainWindow::adoptSplashPluginScan()
{
    std::cout << "[Quillmoor][lifecycle] splash plugin scan continues in background" << std::endl;

    return startupScan != nullptr
        && startupScan->adoptRunningScan (backgroundScanProgressReporter(), backgroundScanCompletionReporter());
}

void MainWindow::runBackgroundPluginScan()
{
    std::cout << "[Quillmoor][lifecycle] large plugin scan running in background" << std::endl;

    if (startupScan != nullptr)
        startupScan->runBackgroundScan (backgroundScanProgressReporter(), backgroundScanCompletionReporter());
}

StartupPluginScan::Progress MainWindow::backgroundScanProgressReporter()
{
    const juce::Component::SafePointer<MainWindow> self (this);

    return [self] (const juce::String& name, int current, int total)
    {
        if (self != nullptr)
            self->pushToJS ("pluginScanProgress", json::object ({ { "pluginName", name }, { "current", current }, { "total", total } }));
    };
}

std::function<void()> MainWindow::backgroundScanCompletionReporter()
{
    const juce::Component::SafePointer<MainWindow> self (this);

    return [self]
    {
        std::cout << "[Quillmoor][lifecycle] background plugin scan complete" << std::endl;

        if (self != nullptr)
        {
            self->pushToJS ("pluginScanComplete", juce::var());
            self->afterPluginScanCompleted (true);
        }
    };
}

void MainWindow::afterPluginScanCompleted (bool catalogueStale)
{
    // The next catalogue request rebuilds it; the insert list as it now stands; and every
    // inactive placeholder is tried again, so those whose plug-in was just found come back.
    if (catalogueStale)
        pluginCatalog.invalidate();

    pushInsertListIfChanged();
    activateUnavailableInserts ({});
}
} // namespace quillmoor
