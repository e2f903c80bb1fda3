/** A track's automation mode, as the native side names it. */
export type AutomationMode = "off" | "read" | "touch" | "latch" | "touch_latch" | "write";

export const AUTOMATION_MODES: { mode: AutomationMode; label: string }[] = [
  { mode: "off", label: "Off" },
  { mode: "read", label: "Read" },
  { mode: "touch", label: "Touch" },
  { mode: "latch", label: "Latch" },
  { mode: "touch_latch", label: "Touch/Latch" },
  { mode: "write", label: "Write" },
];

export function isAutomationMode(value: unknown): value is AutomationMode {
  return AUTOMATION_MODES.some((m) => m.mode === value);
}

/** Whether moving a control writes its lane in this mode (while the transport plays). */
export function writesLanes(mode: string): boolean {
  return mode === "touch" || mode === "latch" || mode === "touch_latch" || mode === "write";
}
