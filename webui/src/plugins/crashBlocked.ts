/** The fixed native texts about plug-ins blocked after a crash end by naming where they are
    listed: "Settings > Plug-ins, under Crash-Blocked Plugins" (or "(Crash-Blocked Plugins)").
    A notice or refusal whose text names that list offers the way there. */
export function namesCrashBlockedPlugins(text: string): boolean {
  return text.includes("Crash-Blocked Plugins");
}
