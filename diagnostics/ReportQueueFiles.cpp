#include "diagnostics/ReportQueueFiles.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/PersonalText.h"
#include "diagnostics/ReportBounding.h"
#include "foundation/Json.h"

namespace quillmoor::diagnostics
{
juce::String queueFileName (const juce::var& report, std::int64_t nowMs)
{
    const auto reportId = report.getProperty ("reportId", {}).toString();

    if (reportId.isEmpty())
        return {};

    auto filedAt = parseTimeText (report.getProperty ("occurredAt", {}).toString());

    if (filedAt <= 0)
        filedAt = nowMs;

    return juce::String (static_cast<juce::int64> (filedAt)).paddedLeft ('0', 20) + "-" + reportId + ".json";
}

bool writeQueuedReport (const juce::File& queueFolder, const juce::var& report, bool staged, std::int64_t nowMs)
{
    if (report.getDynamicObject() == nullptr || queueFolder == juce::File() || ! queueFolder.createDirectory())
        return false;

    const auto name = queueFileName (report, nowMs);

    if (name.isEmpty())
        return false;

    const auto target = queueFolder.getChildFile (name);

    if (existsAsFile (target))
        return true;

    const auto text = json::write (boundQueuedReport (scrubPersonalValues (report)), json::Layout::singleLine);

    if (! staged)
        return replaceFileContent (target, text);

    const auto part = queueFolder.getChildFile (name + ".part");

    if (! part.replaceWithData (text.data(), text.size()))
    {
        part.deleteFile();
        return false;
    }

    if (! part.moveFileTo (target))
    {
        part.deleteFile();
        return false;
    }

    return true;
}
} // namespace quillmoor::diagnostics
