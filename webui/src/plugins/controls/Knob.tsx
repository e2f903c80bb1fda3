import { useEffect, useRef, useState } from "preact/hooks";
import { tooltip } from "../../ui/Tooltip";
import { capturePointer } from "../../arrange/pointer";
import { draggedValue, formatValue, ParameterDescriptor, parseValue, steppedValue } from "./parameterValues";

/** Where the pointer of an arc of 270° stands for a fraction 0..1 of the range, in degrees from the top. */
const angleOf = (fraction: number) => -135 + 270 * fraction;

/** A continuous parameter: a knob (slider role; arrows, Page Up/Down, Home/End, a vertical
    drag; a double-click resets it) over a value field that takes typed values with or
    without the unit. `label` names both ("Threshold of Compressor on Audio 1"). */
export function Knob({ parameter, value, label, onChange }: { parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  const drag = useRef<{ y: number; start: number; pointer: number } | null>(null);
  const shown = formatValue(parameter, value);
  const fraction = parameter.max > parameter.min ? (value - parameter.min) / (parameter.max - parameter.min) : 0;

  useEffect(() => setTyped(null), [value]);

  const set = (next: number) => {
    if (next !== value) onChange(next);
  };

  const commitTyped = (text: string) => {
    setTyped(null);
    const parsed = parseValue(parameter, text);
    if (parsed !== null) set(parsed);
  };

  return (
    <div class="knob">
      <div
        class="knob-dial"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={parameter.min}
        aria-valuemax={parameter.max}
        aria-valuenow={value}
        aria-valuetext={shown}
        aria-keyshortcuts="ArrowUp ArrowDown PageUp PageDown Home End"
        {...tooltip(`${parameter.name}: ${shown} (double-click resets to ${formatValue(parameter, parameter.default)})`)}
        onKeyDown={(event) => {
          const next = steppedValue(parameter, value, event.key);
          if (next === null || event.ctrlKey || event.metaKey) return;
          event.preventDefault();
          event.stopPropagation();
          set(next);
        }}
        onDblClick={() => set(parameter.default)}
        onPointerDown={(event) => {
          capturePointer(event);
          drag.current = { y: event.clientY, start: value, pointer: event.pointerId };
        }}
        onPointerMove={(event) => {
          if (!drag.current || drag.current.pointer !== event.pointerId) return;
          set(draggedValue(parameter, drag.current.start, drag.current.y - event.clientY, event.shiftKey ? 1000 : 200));
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        <svg viewBox="-20 -20 40 40" aria-hidden="true">
          <circle class="knob-body" r="15" />
          <path class="knob-track" d={arc(0, 1)} />
          <path class="knob-fill" d={arc(0, Math.min(1, Math.max(0, fraction)))} />
          <line class="knob-pointer" x1="0" y1="0" x2="0" y2="-13" transform={`rotate(${angleOf(Math.min(1, Math.max(0, fraction)))})`} />
        </svg>
      </div>
      <span class="knob-name" aria-hidden="true">
        {parameter.name}
      </span>
      <input
        type="text"
        class="knob-value"
        aria-label={label}
        value={typed ?? shown}
        onInput={(event) => setTyped((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") commitTyped((event.currentTarget as HTMLInputElement).value);
          else if (event.key === "Escape" && typed !== null) {
            event.stopPropagation();
            setTyped(null);
          }
        }}
        onBlur={(event) => typed !== null && commitTyped((event.currentTarget as HTMLInputElement).value)}
      />
    </div>
  );
}

/** The SVG path of the knob's arc from fraction a to b of its sweep. */
function arc(a: number, b: number): string {
  const point = (fraction: number) => {
    const radians = ((angleOf(fraction) - 90) * Math.PI) / 180;
    return `${(17 * Math.cos(radians)).toFixed(2)} ${(17 * Math.sin(radians)).toFixed(2)}`;
  };
  if (b <= a) return `M ${point(a)}`;
  return `M ${point(a)} A 17 17 0 ${(b - a) * 270 > 180 ? 1 : 0} 1 ${point(b)}`;
}
