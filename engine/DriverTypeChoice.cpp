// Which driver type the session opens on, and the device settings the engine manager keeps
// in the application settings.
#include "engine/EngineManager.h"

#include "devices/SplitCoreAudioIODevice.h"
#include "diagnostics/ProgramLog.h"
#include "engine/AsioDriverMatch.h"
#include "foundation/AppSettings.h"
#include "foundation/Json.h"

namespace quillmoor
{
namespace
{
/** The saved buffer sizes: one flat object. */
constexpr json::Limits bufferSizeLimits { 4, 10000 };

juce::String bufferChoiceKey (const juce::String& type, const juce::String& device)
{
    return type + "|" + device;
}

/** The saved buffer sizes (an untrusted settings text). */
juce::var readChosenBufferSizes (juce::PropertiesFile& settings)
{
    auto sizes = json::parse (settings.getValue ("quillmoorChosenBufferSizes", "{}"), bufferSizeLimits).value;
    return sizes.isObject() ? sizes : juce::var (new juce::DynamicObject());
}

juce::AudioIODeviceType* findTypeNamed (juce::AudioDeviceManager& devices, const juce::String& name)
{
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;

    return nullptr;
}

/** Whether a type lists an output device now. The JACK type lists the server's ports only
    while a server answers, and never starts one: a type that listed nothing is scanned again,
    since a server or a device may have come since. */
bool listsAnOutput (juce::AudioIODeviceType& type)
{
    if (type.getDeviceNames (false).isEmpty())
        type.scanForDevices();

    return ! type.getDeviceNames (false).isEmpty();
}

/** The platform's own choice where the session's type does not exist (a Linux desktop): JACK
    when a JACK server answers; else ALSA, whose "default" device reaches PipeWire or
    PulseAudio where they run (the open then falls back to the first ALSA device that opens);
    else the first type. With the reason, for the log. `listsOutput` says whether a type
    lists an output device. */
template <typename ListsOutput>
std::pair<juce::AudioIODeviceType*, juce::String> platformSessionType (juce::AudioDeviceManager& devices, ListsOutput&& listsOutput)
{
    if (auto* jack = findTypeNamed (devices, "JACK"); jack != nullptr && listsOutput (*jack))
        return { jack, "a JACK server answers" };

    if (auto* alsa = findTypeNamed (devices, "ALSA"))
        return { alsa, findTypeNamed (devices, "JACK") != nullptr ? "no JACK server answers" : "JACK is not available" };

    return { devices.getAvailableDeviceTypes().getFirst(), "the first driver type" };
}

/** The session's own type where it exists. The split type carries the session's type name
    but is never the default: it opens when the user chose it (saved or requested). */
juce::AudioIODeviceType* sessionsOwnType (juce::AudioDeviceManager& devices, const juce::String& sessionType)
{
    return sessionType != SplitCoreAudioIODevice::typeName ? findTypeNamed (devices, sessionType) : nullptr;
}

/** The saved choice while it lists an output. */
template <typename ListsOutput>
juce::AudioIODeviceType* savedTypeListingAnOutput (juce::AudioDeviceManager& devices, const juce::String& saved, ListsOutput&& listsOutput)
{
    if (saved.isEmpty())
        return nullptr;

    auto* type = findTypeNamed (devices, saved);
    return type != nullptr && listsOutput (*type) ? type : nullptr;
}
} // namespace

juce::AudioIODeviceType* EngineManager::findSessionAudioDeviceType()
{
    auto& devices = getAudioDeviceManager();
    const auto& types = devices.getAvailableDeviceTypes(); // made and scanned once

    if (requestedDriverType.isNotEmpty())
        if (auto* requested = findTypeNamed (devices, requestedDriverType))
            return requested;

    auto* result = sessionsOwnType (devices, sessionDriverType);
    if (result == nullptr && ! types.isEmpty())
        result = chooseSavedOrPlatformType();

    if (requestedDriverType.isNotEmpty())
    {
        const auto requested = std::exchange (requestedDriverType, {});
        const auto resultName = result != nullptr ? result->getTypeName() : juce::String();

        logLine ("[session-audio] The chosen audio driver '" + requested + "' is not available; using '" + resultName + "'");

        if (noticeCallback)
            noticeCallback ("audio-driver-unavailable", "Audio driver not available",
                            "The audio driver \"" + requested + "\" you chose isn't available on this computer. Quillmoor Pro uses \""
                                + resultName + "\" instead. Choose another driver in File > Session Settings.");
    }

    return result;
}

juce::String EngineManager::prospectiveSessionDriverType()
{
    auto& devices = getAudioDeviceManager();

    // What the last scan listed, read without scanning again (the JACK type would open a
    // client). While the start-up scan is still listing, a type counts as listing an output:
    // the open tries it first.
    const auto listsOutput = [this] (juce::AudioIODeviceType& type) { return startupDeviceScanRunning || ! type.getDeviceNames (false).isEmpty(); };

    if (requestedDriverType.isNotEmpty())
        if (auto* requested = findTypeNamed (devices, requestedDriverType))
            return requested->getTypeName();

    auto* type = sessionsOwnType (devices, sessionDriverType);
    if (type == nullptr)
        type = savedTypeListingAnOutput (devices, getChosenDriverTypeSetting(), listsOutput);
    if (type == nullptr)
        type = platformSessionType (devices, listsOutput).first;

    return type != nullptr ? type->getTypeName() : sessionDriverType;
}

juce::AudioIODeviceType* EngineManager::chooseSavedOrPlatformType()
{
    auto& devices = getAudioDeviceManager();
    const auto saved = getChosenDriverTypeSetting();

    if (auto* type = savedTypeListingAnOutput (devices, saved, listsAnOutput))
        return type;

    auto [result, reason] = platformSessionType (devices, listsAnOutput);
    const auto resultName = result != nullptr ? result->getTypeName() : juce::String();

    // A saved choice that lists no output any more is announced once, until it changes.
    if (saved.isNotEmpty() && saved != reportedUnavailableSavedDriver)
    {
        reportedUnavailableSavedDriver = saved;
        logLine ("[session-audio] The saved audio driver '" + saved + "' has no output device now; using '" + resultName + "' (" + reason + ")");

        if (noticeCallback)
            noticeCallback ("audio-driver-unavailable", "Audio driver not available",
                            "The audio driver \"" + saved + "\" you chose has no output device right now. Quillmoor Pro uses \"" + resultName
                                + "\" instead. Choose another driver in File > Session Settings.");
    }

    if (resultName + " (" + reason + ")" != loggedDriverChoice)
    {
        loggedDriverChoice = resultName + " (" + reason + ")";
        logLine ("[session-audio] Audio driver: '" + resultName + "' (" + reason + ")");
    }

    return result;
}

juce::AudioIODeviceType* EngineManager::currentDeviceType()
{
    auto& devices = getAudioDeviceManager();
    if (auto* type = findTypeNamed (devices, devices.getCurrentAudioDeviceType()))
        return type;

    return devices.getAvailableDeviceTypes().getFirst();
}

juce::PropertiesFile& EngineManager::appSettings() const
{
    if (appSettingsCache == nullptr)
        appSettingsCache = settings::openAppSettings();

    return *appSettingsCache;
}

int EngineManager::getChosenBufferSize (const juce::String& type, const juce::String& device)
{
    if (type.isEmpty() || device.isEmpty())
        return 0;

    const auto size = readChosenBufferSizes (appSettings()).getProperty (bufferChoiceKey (type, device), 0);
    return size.isInt() || size.isInt64() ? static_cast<int> (size) : 0;
}

juce::String EngineManager::getChosenDriverTypeSetting()
{
    return appSettings().getValue ("quillmoorChosenDriverType");
}

void EngineManager::setChosenDriverTypeSetting (const juce::String& type)
{
    writeAppSetting ("quillmoorChosenDriverType", type.isNotEmpty() ? juce::var (type) : juce::var());
}

void EngineManager::writeAppSetting (const juce::String& key, const juce::var& value)
{
    if (auto file = settings::openAppSettings())
        settings::writeValue (*file, key, value);

    appSettingsCache.reset();
}

void EngineManager::setChosenBufferSize (const juce::String& type, const juce::String& device, int size)
{
    if (type.isEmpty() || device.isEmpty())
        return;

    auto sizes = readChosenBufferSizes (appSettings());
    sizes.getDynamicObject()->setProperty (bufferChoiceKey (type, device), size);
    writeAppSetting ("quillmoorChosenBufferSizes", juce::JSON::toString (sizes, true));
}

void EngineManager::rememberCurrentDriverTypeNames()
{
    auto& devices = getAudioDeviceManager();
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return;

    const auto setup = devices.getAudioDeviceSetup();
    driverTypeDeviceNames[devices.getCurrentAudioDeviceType()] = { setup.inputDeviceName, setup.outputDeviceName };
}

std::optional<std::pair<juce::String, juce::String>> EngineManager::firstRunAsioChoice()
{
    if (firstRunAsioChoiceMade)
        return firstRunAsioDriver;

    firstRunAsioChoiceMade = true;

    auto& devices = getAudioDeviceManager();
    const auto& types = devices.getAvailableDeviceTypes();
    auto* platform = types.getFirst();
    juce::AudioIODeviceType* asioType = nullptr;
    for (auto* type : types)
        if (type->getTypeName() == asioDriverTypeName)
            asioType = type;

    if (platform == nullptr || asioType == nullptr || platform == asioType)
        return std::nullopt;

    const auto outputs = platform->getDeviceNames (false);
    const auto defaultIndex = platform->getDefaultDeviceIndex (false);
    const auto defaultOutput = juce::isPositiveAndBelow (defaultIndex, outputs.size()) ? outputs[defaultIndex] : juce::String();
    const auto drivers = asioType->getDeviceNames (false);
    const auto match = asio::matchDriverToOutput (drivers, defaultOutput);

    logLine ("[session-audio] First run: default output '" + defaultOutput + "', ASIO drivers '" + drivers.joinIntoString ("', '") + "': "
             + (match ? "opening '" + *match + "' on ASIO" : "no match, staying on '" + platform->getTypeName() + "'"));

    if (match)
        firstRunAsioDriver = std::make_pair (asioType->getTypeName(), *match);

    return firstRunAsioDriver;
}
} // namespace quillmoor
