/*
 * Declares the guitar amp's twelve controls with their ranges and defaults, storing the pointers
 * through which the base class reads them for each block.
 */
#include "plugins/amp/QuillmoorGuitarAmp.h"

namespace quillmoor
{
QuillmoorGuitarAmp::QuillmoorGuitarAmp (const audioengine::PluginCreationInfo& info) : QuillmoorAmpPlugin (info, true)
{
    // The base is built first, with `controls` still null, so these assignments must fill every
    // field that snapshot() reads. Range 0 to 3 matches the four models, as cabType's does the
    // three cabinets and none. The gate is a float too, on from 0.5 upwards.
    controls.ampModel = addFloatParam ("ampModel", "Amp Model", 0.0f, 3.0f, 1.0f, 1.0f);
    controls.inputGain = addFloatParam ("inputGain", "Input Gain", -12.0f, 12.0f, 0.0f, 0.5f);
    controls.gain = addFloatParam ("gain", "Gain", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.bass = addFloatParam ("bass", "Bass", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.mid = addFloatParam ("mid", "Mid", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.treble = addFloatParam ("treble", "Treble", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.presence = addFloatParam ("presence", "Presence", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.master = addFloatParam ("master", "Master", 0.0f, 100.0f, 50.0f, 1.0f);
    controls.mix = addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f);
    controls.cabType = addFloatParam ("cabType", "Cabinet", 0.0f, 3.0f, 2.0f, 1.0f);
    controls.gateEnabled = addFloatParam ("gateEnabled", "Gate", 0.0f, 1.0f, 1.0f, 1.0f);
    controls.gateThreshold = addFloatParam ("gateThreshold", "Gate Threshold", -80.0f, 0.0f, -50.0f, 0.5f);
}

QuillmoorGuitarAmp::~QuillmoorGuitarAmp() = default;
} // namespace quillmoor
