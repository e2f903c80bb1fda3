#pragma once

#include "plugins/amp/QuillmoorAmpPlugin.h"

namespace quillmoor
{
/** A bass amp: four models from clean to hi-fi, a three-band EQ, presence, and 1x15, 4x10,
    8x10 or no cabinet (DI). */
class QuillmoorBassAmp final : public QuillmoorAmpPlugin
{
public:
    static constexpr const char* xmlTypeName = "BASS_AMP";

    explicit QuillmoorBassAmp (const audioengine::PluginCreationInfo&);
    ~QuillmoorBassAmp() override;

    juce::String getName() const override { return "Bass Amp"; }
    juce::String getPluginType() override { return xmlTypeName; }
};
} // namespace quillmoor
