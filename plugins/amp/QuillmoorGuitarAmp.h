#pragma once

#include "plugins/amp/QuillmoorAmpPlugin.h"

namespace quillmoor
{
/** A guitar amp: four models from clean to modern metal, a passive three-knob tone stack,
    presence, and 1x12, 2x12, 4x12 or no cabinet. */
class QuillmoorGuitarAmp final : public QuillmoorAmpPlugin
{
public:
    static constexpr const char* xmlTypeName = "GUITAR_AMP";

    explicit QuillmoorGuitarAmp (const audioengine::PluginCreationInfo&);
    ~QuillmoorGuitarAmp() override;

    juce::String getName() const override { return "Guitar Amp"; }
    juce::String getPluginType() override { return xmlTypeName; }
};
} // namespace quillmoor
