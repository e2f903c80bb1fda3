import { useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import { SNAP_MODES, type SnapMode } from "../arrange/snap";
import { MAX_STEP_LIMIT, MIN_STEP_LIMIT } from "../state/undoHistory";
import { Dialog } from "../ui/Dialog";
import { Tabs } from "../ui/Tabs";
import { tooltip } from "../ui/Tooltip";
import type { Preferences } from "./preferences";

const TABS = [
  { id: "general", label: "General" },
  { id: "editing", label: "Editing" },
  { id: "audio", label: "Audio" },
  { id: "plugins", label: "Plug-ins" },
  { id: "updates", label: "Updates" },
];

/** Edit > Preferences…: the page's own preferences, each kept as soon as it changes. The
    machine's audio, plug-in and update settings live on their own pages, which the Audio,
    Plug-ins and Updates tabs open. */
export function PreferencesDialog({ context, onClose }: { context: AppContext; onClose: () => void }) {
  const [tab, setTab] = useState("general");
  const values = context.preferences.values.value;
  const set = <K extends keyof Preferences>(key: K, value: Preferences[K]) => context.preferences.set(key, value);
  const [undoText, setUndoText] = useState(String(values.undoSteps));
  const undoProblem = /^\d+$/.test(undoText.trim()) && Number(undoText) >= MIN_STEP_LIMIT && Number(undoText) <= MAX_STEP_LIMIT ? null : `Type a number from ${MIN_STEP_LIMIT} to ${MAX_STEP_LIMIT}.`;
  const pageOf = (command: string, label: string, missing: string) => {
    const available = context.commands.isEnabled(command);
    return (
      <div class="preferences-link">
        <button type="button" aria-disabled={!available} {...tooltip(available ? null : missing)} onClick={() => available && (onClose(), context.commands.run(command))}>
          {label}
        </button>
        {!available && <p class="muted">{missing}</p>}
      </div>
    );
  };

  return (
    <Dialog title="Preferences" onCancel={onClose} class="preferences">
      <Tabs label="Preference groups" tabs={TABS} chosen={tab} onChoose={setTab}>
        {tab === "general" && (
          <>
            <Check label="Show help tooltips" checked={values.helpTooltips} onChange={(on) => set("helpTooltips", on)} />
            <Check label="Ask before deleting a track with regions, sends or lanes" checked={values.askBeforeDeletingTrack} onChange={(on) => set("askBeforeDeletingTrack", on)} />
            <Check label="Open the window maximised" checked={values.openMaximised} onChange={(on) => set("openMaximised", on)} />
          </>
        )}
        {tab === "editing" && (
          <>
            <label class="preference">
              Default snap
              <select aria-label="Default snap" value={values.defaultSnap} onChange={(event) => set("defaultSnap", (event.currentTarget as HTMLSelectElement).value as SnapMode)}>
                {SNAP_MODES.map((mode) => (
                  <option key={mode} value={mode}>
                    {mode === "off" ? "Off" : mode === "bar" ? "Bar" : mode === "beat" ? "Beat" : mode}
                  </option>
                ))}
              </select>
            </label>
            <Check label="Follow playback" checked={values.followPlayback} onChange={(on) => set("followPlayback", on)} />
            <label class="preference">
              Undo steps
              <input
                type="number"
                aria-label="Undo steps"
                min={MIN_STEP_LIMIT}
                max={MAX_STEP_LIMIT}
                value={undoText}
                onInput={(event) => {
                  const text = (event.currentTarget as HTMLInputElement).value;
                  setUndoText(text);
                  if (/^\d+$/.test(text.trim())) set("undoSteps", Number(text));
                }}
              />
            </label>
            {undoProblem && (
              <p class="error" role="alert">
                {undoProblem}
              </p>
            )}
          </>
        )}
        {tab === "audio" && pageOf("file.sessionSettings", "Session Settings…", "The audio devices can be chosen only in the running program.")}
        {tab === "plugins" && pageOf("view.plugins", "Plug-ins…", "The plug-in manager works only in the running program.")}
        {tab === "updates" && pageOf("help.checkForUpdates", "Check for Updates…", "Update checks come with the online services, which this version does not have yet.")}
      </Tabs>
      <div class="dialog-buttons">
        <button type="button" class="primary" onClick={onClose}>
          Close
        </button>
      </div>
    </Dialog>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label class="preference check">
      <input type="checkbox" aria-label={label} checked={checked} onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)} />
      {label}
    </label>
  );
}
