#pragma once

namespace quillmoor
{
/** Connects the process-wide audio dropout monitor to the diagnostics report queue: its
    dropout reports go out as "slow_audio_device" live reports with the machine's
    environment. Called once at start-up, right after diagnostics initialised. */
void installAudioDropoutReporting();
} // namespace quillmoor
