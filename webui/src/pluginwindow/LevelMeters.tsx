import { useState } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import type { PushDispatcher } from "../bridge/pushes";
import { useInsertTelemetry } from "../plugins/useInsertTelemetry";

/** The floor of the meters, in dB. */
const FLOOR_DB = -60;

/** Input and output meters of a built-in insert, from its live readings ("levels"); the
    subscription ends with the meters. */
export function LevelMeters({ bridge, pushes, insertId, name }: { bridge: BridgeClient; pushes: PushDispatcher; insertId: string; name: string }) {
  const [levels, setLevels] = useState<{ inputDb: number; outputDb: number } | null>(null);

  useInsertTelemetry(bridge, pushes, insertId, ["levels"], (telemetry) => telemetry.levels && setLevels(telemetry.levels));

  return (
    <div class="level-meters">
      <Meter label={`Input level of ${name}`} db={levels?.inputDb ?? null} />
      <Meter label={`Output level of ${name}`} db={levels?.outputDb ?? null} />
    </div>
  );
}

function Meter({ label, db }: { label: string; db: number | null }) {
  const shown = db === null ? FLOOR_DB : Math.max(FLOOR_DB, Math.min(0, db));
  const fill = ((shown - FLOOR_DB) / -FLOOR_DB) * 100;
  return (
    <div
      class="level-meter"
      role="meter"
      aria-label={label}
      aria-valuemin={FLOOR_DB}
      aria-valuemax={0}
      aria-valuenow={Math.round(shown * 10) / 10}
      aria-valuetext={db === null ? "No signal" : `${db.toFixed(1)} dB`}
    >
      <span class="level-meter-fill" style={{ width: `${fill}%` }} />
    </div>
  );
}
