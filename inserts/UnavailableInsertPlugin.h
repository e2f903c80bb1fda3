#pragma once

#include "audioengine/model/Plugin.h"

namespace quillmoor
{
/** The placeholder that keeps an insert's slot when its plug-in cannot be loaded (missing,
    blocked, failed to load, or a built-in type this version does not know).

    It passes audio through unchanged and keeps, in its state, everything the page needs to
    show the insert and save it back unchanged: the saved identity, parameter values,
    external state reference and automation list (one JSON record), and why the plug-in is
    unavailable. A later plug-in list change can replace it in place by the real plug-in.
    Message thread, except applyToBuffer (which touches nothing). */
class UnavailableInsertPlugin final : public audioengine::Plugin
{
public:
    static constexpr const char* xmlTypeName = "qmUnavailableInsert";

    /** The saved record: {"identity", "parameters", "externalStateRef"?, "automationEnabledParams"?}. */
    static inline const juce::Identifier savedInsertProp { "qmUnavailableSavedInsert" };
    /** The reason code: "blocked", "failed_to_load", "not_scanned_yet", "not_installed",
        "unsupported_by_this_version". */
    static inline const juce::Identifier reasonProp { "qmUnavailableReason" };
    /** Free text explaining the reason; may be empty. */
    static inline const juce::Identifier detailProp { "qmUnavailableDetail" };

    explicit UnavailableInsertPlugin (const audioengine::PluginCreationInfo&);
    ~UnavailableInsertPlugin() override;

    /** The saved "pluginName", else the saved "pluginType", else empty. */
    juce::String getName() const override;
    juce::String getPluginType() override { return xmlTypeName; }

    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}

    int getNumOutputChannelsGivenInputs (int numInputs) override { return numInputs; }
    bool takesAudioInput() override { return true; }
    bool takesMidiInput() override { return false; }
    bool canBeAddedToClip() override { return false; }
    bool canBeAddedToRack() override { return false; }
    bool needsConstantBufferSize() override { return false; }

    /** The stored record, parsed afresh; void when it does not parse or is not an object. */
    juce::var getRecord() const;

    /** The record's "identity"; void when there is none. */
    juce::var getIdentity() const;

    juce::String getReason() const { return state[reasonProp].toString(); }
    juce::String getDetail() const { return state[detailProp].toString(); }

    JUCE_DECLARE_NON_COPYABLE (UnavailableInsertPlugin)
};

namespace unavailable
{
/** The record a placeholder keeps of a saved insert: "identity" (the saved "pluginType",
    "isExternal", "pluginId", "pluginName", "manufacturer", "format", "pluginPath",
    "pluginUniqueId" that exist), "parameters" (an object), then "externalStateRef" when
    `externalStateRef` is an object and "automationEnabledParams" when the saved one is an
    array. */
juce::var makeRecord (const juce::var& savedInsert, const juce::var& externalStateRef);

/** A detached placeholder in `edit` holding that record, reason and detail; null when the
    engine does not know the placeholder type. */
audioengine::Plugin::Ptr makeUnavailableInsertPlugin (audioengine::Edit& edit, const juce::var& savedInsert,
                                                      const juce::var& externalStateRef, const juce::String& reason,
                                                      const juce::String& detail);

/** Adds a placeholder's keys to an insert JSON that has "id", "trackId", "pluginType",
    "bypassed" and "slotIndex": the saved "pluginType" and "isExternal" (true when not
    saved), the saved identity keys, "parameters", "externalStateRef" and
    "automationEnabledParams" as saved, and "unavailable" {"reason", "detail"?}. */
void describeUnavailableInsert (const UnavailableInsertPlugin&, juce::DynamicObject& insertJson);

/** True when a saved insert says it is a built-in ("isExternal" present and false): such an
    insert of a type this version does not know is kept as a placeholder. */
bool keepsBuiltinWhenUnknown (const juce::var& savedInsert);
} // namespace unavailable
} // namespace quillmoor
