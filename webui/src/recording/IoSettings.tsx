import { useEffect, useState } from "preact/hooks";
import type { AppContext } from "../app/context";
import type { AudioDeviceEntry, MidiDeviceEntry } from "../bridge/families/devices";
import type { TrackRow } from "../arrange/model";
import type { ArrangeActions } from "../arrange/arrangeActions";
import { outputChoices, stripsOf } from "../mixer/strips";
import { choiceKeyOf, inputChoicesFor, inputUsingBadge } from "./inputChoices";
import { tooltip } from "../ui/Tooltip";

/** "I/O Settings for <track>": what the track records from, where it plays to, and whether
    it hears its input. A popover under the header's I/O button; Escape or Done closes it. */
export function IoSettings({ context, row, rows, actions, onClose }: { context: AppContext; row: TrackRow; rows: readonly TrackRow[]; actions: ArrangeActions; onClose: () => void }) {
  const [audio, setAudio] = useState<AudioDeviceEntry[]>([]);
  const [midi, setMidi] = useState<MidiDeviceEntry[]>([]);
  const isMidi = row.type === "midi" || row.type === "instrument";
  const name = row.name || "Track";

  useEffect(() => {
    let live = true;
    void Promise.all([context.api.devices.getAudio().catch(() => []), isMidi ? context.api.devices.getMidi().catch(() => []) : Promise.resolve([])]).then(
      ([audioList, midiList]) => {
        if (!live) return;
        setAudio(Array.isArray(audioList) ? audioList : []);
        setMidi(Array.isArray(midiList) ? midiList : []);
      },
    );
    return () => {
      live = false;
    };
  }, [context, isMidi]);

  const choices = inputChoicesFor({ id: row.id, isMidi }, audio, midi, rows.map((r) => ({ id: r.id, name: r.name, isBus: r.isBus })));
  const current = choiceKeyOf(row.inputRouting, isMidi);
  const shown = choices.some((c) => c.key === current) ? current : isMidi ? "midi:" : "device:";
  const strips = stripsOf(context.store.tracks.value ?? []);
  const strip = strips.find((s) => s.id === row.id);
  const outputs = strip ? outputChoices(strip, strips) : [];
  const badge = inputUsingBadge(row.inputUsing, row.inputRouting);
  const groups = [...new Set(choices.map((c) => c.group))];

  return (
    <div class="io-settings popover" role="dialog" aria-label={`I/O Settings for ${name}`} onKeyDown={(event) => event.key === "Escape" && onClose()}>
      <label class="setting">
        <span>Input</span>
        <select
          aria-label="Input"
          value={shown}
          onChange={(event) => {
            const choice = choices.find((c) => c.key === (event.currentTarget as HTMLSelectElement).value);
            if (choice) void actions.setInput(row, choice.key === "device:" || choice.key === "midi:" ? null : choice.routing);
          }}
        >
          {groups.map((group) => (
            <optgroup key={group} label={group}>
              {choices
                .filter((c) => c.group === group)
                .map((choice) => (
                  <option key={choice.key} value={choice.key}>
                    {choice.label}
                  </option>
                ))}
            </optgroup>
          ))}
        </select>
      </label>
      {badge && (
        <p class="badge input-using" role="status" {...tooltip(badge.explanation)}>
          {badge.text}
          <span class="explanation">{badge.explanation}</span>
        </p>
      )}
      {strip && (
        <label class="setting">
          <span>Output</span>
          <select
            aria-label="Output"
            value={strip.output}
            onChange={(event) => {
              const choice = outputs.find((c) => c.key === (event.currentTarget as HTMLSelectElement).value);
              if (choice) void context.edit(`track:${row.id}`, "Change output", [row.id], () => context.api.tracks.setOutputRouting(row.id, choice.routing));
            }}
          >
            {outputs.map((choice) => (
              <option key={choice.key} value={choice.key}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <label class="setting switch-row">
        <span>Input monitoring</span>
        <button type="button" role="switch" aria-label="Input monitoring" aria-checked={row.inputMonitor} class={row.inputMonitor ? "active" : ""} onClick={() => void actions.toggleInputMonitor(row)}>
          {row.inputMonitor ? "On" : "Off"}
        </button>
      </label>
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}
