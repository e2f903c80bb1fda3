import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import { BridgeError } from "../bridge/errors";
import { insertsApi } from "../bridge/insertsApi";
import { pluginWindowApi } from "../bridge/pluginWindowApi";
import type { PushDispatcher } from "../bridge/pushes";
import { labelOfParameterId } from "../mixer/inserts/ParameterPanel";
import { FX_DESIGNER_TYPE, FxDesigner } from "../fxdesigner/FxDesigner";
import { isObject as isRecord } from "../bridge/errors";
import { pageStorage } from "../session/sessionMemory";
import { bridgeApiOver } from "../bridge/api";
import { LevelMeters } from "./LevelMeters";
import { SampleStatuses } from "./SampleStatuses";
import { Insert, parseInsertList } from "../mixer/inserts/insertModel";
import { forwardedKeyOf, parseWindowState, PluginWindowState } from "./windowState";

/** A built-in plug-in's editor window: its name, bypass and one field per parameter, kept
    up to date from the insert list. Once drawn it tells the window its size. */
export function BuiltInPluginPage({ bridge, pushes, insertId }: { bridge: BridgeClient; pushes: PushDispatcher; insertId: string }) {
  const api = useMemo(() => ({ inserts: insertsApi(bridge), window: pluginWindowApi(bridge, insertId) }), [bridge, insertId]);
  const [insert, setInsert] = useState<Insert | null | undefined>(undefined);
  const [state, setState] = useState<PluginWindowState>({ status: "ready", message: "" });
  const [problem, setProblem] = useState<string | null>(null);
  const root = useRef<HTMLElement>(null);
  const reported = useRef(false);

  useEffect(() => {
    const adopt = (list: unknown) => setInsert(parseInsertList(list).find((i) => i.id === insertId) ?? null);
    const stops = [
      pushes.on("insertList", adopt),
      pushes.on("pluginWindowState", (data) => {
        const next = parseWindowState(data, insertId);
        if (next) setState(next);
      }),
    ];
    api.inserts.getAll().then(adopt, () => setInsert(null));
    const keys = (event: KeyboardEvent) => {
      const key = forwardedKeyOf(event);
      if (key) void api.window.forwardKey(key).catch(() => undefined);
    };
    window.addEventListener("keydown", keys);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener("keydown", keys);
    };
  }, [api]);

  // The window takes the size of what was drawn, once.
  useLayoutEffect(() => {
    if (insert === undefined || reported.current || !root.current) return;
    reported.current = true;
    const box = root.current.getBoundingClientRect();
    void api.window.ready(Math.ceil(box.width), Math.ceil(box.height)).catch(() => undefined);
  }, [insert]);

  const change = (action: () => Promise<unknown>) => {
    setProblem(null);
    action().catch((error) => setProblem(error instanceof BridgeError ? error.message : String(error)));
  };

  const name = insert?.pluginName ?? "Plug-in";
  return (
    <main ref={root} class="plugin-window builtin-plugin" aria-label={`${name} editor`}>
      <header class="plugin-window-header">
        <h1>{name}</h1>
        {insert && (
          <button
            type="button"
            class={`insert-bypass ${insert.bypassed ? "active" : ""}`}
            aria-label={`Bypass ${name}`}
            aria-pressed={insert.bypassed}
            onClick={() => change(() => api.inserts.setBypass(insertId, !insert.bypassed))}
          >
            ⏻
          </button>
        )}
      </header>
      {state.status === "error" && (
        <p class="error" role="alert">
          {state.message}
        </p>
      )}
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
      {insert === null && <p role="status">This insert is no longer in the session.</p>}
      {insert && insert.pluginType === FX_DESIGNER_TYPE && <FxDesignerWindowBody bridge={bridge} pushes={pushes} insert={insert} />}
      {insert && insert.pluginType !== FX_DESIGNER_TYPE && <LevelMeters bridge={bridge} pushes={pushes} insertId={insertId} name={name} />}
      {insert && <SampleStatuses bridge={bridge} pushes={pushes} insert={insert} name={name} />}
      {insert && insert.pluginType !== FX_DESIGNER_TYPE && (
        <ul class="parameter-list" aria-label={`Parameters of ${name}`}>
          {Object.entries(insert.parameters).map(([id, value]) => (
            <li key={id} class="parameter">
              <label>
                <span class="parameter-name">{labelOfParameterId(id)}</span>
                <ParameterField
                  label={`${labelOfParameterId(id)} of ${name}`}
                  value={value}
                  onCommit={(typed) =>
                    change(() =>
                      typeof value === "string" ? api.inserts.setParameter(insertId, id, typed) : typedAsGesture(api.inserts, insertId, id, Number(value), Number(typed)),
                    )
                  }
                />
              </label>
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}

/** A number typed into the window is a gesture of its own: the main page hears it begin
    and end around the value, so that it can write the parameter's lane while it records. */
async function typedAsGesture(inserts: ReturnType<typeof insertsApi>, insertId: string, parameterId: string, previousValue: number, value: number) {
  const tell = (kind: "gestureBegin" | "gestureEnd") =>
    inserts.automationRequest({ insertId, kind, parameterId, value, ...(kind === "gestureBegin" && Number.isFinite(previousValue) ? { previousValue } : {}) }).catch(() => undefined);
  await tell("gestureBegin");
  try {
    return await inserts.setParameter(insertId, parameterId, value);
  } finally {
    await tell("gestureEnd");
  }
}

/** What is typed is sent on Enter or when the field is left, once per new text. */
function ParameterField({ label, value, onCommit }: { label: string; value: unknown; onCommit: (typed: string) => void }) {
  const sent = useRef(String(value));
  useEffect(() => {
    sent.current = String(value);
  }, [value]);
  const numeric = typeof value !== "string";
  const commit = (typed: string) => {
    if (typed === sent.current || (numeric && (typed.trim() === "" || !Number.isFinite(Number(typed))))) return;
    sent.current = typed;
    onCommit(typed);
  };
  return (
    <input
      type={numeric ? "number" : "text"}
      aria-label={label}
      value={String(value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit((event.currentTarget as HTMLInputElement).value);
      }}
      onBlur={(event) => commit((event.currentTarget as HTMLInputElement).value)}
    />
  );
}

/** The FX Designer in its own window: the side panel's component, told the track's name
    and whether this build offers chain generation. */
function FxDesignerWindowBody({ bridge, pushes, insert }: { bridge: BridgeClient; pushes: PushDispatcher; insert: Insert }) {
  const fallback = insert.trackId === "999" ? "Master" : `Track ${insert.trackId}`;
  const [trackName, setTrackName] = useState(fallback);
  const [aiSupported, setAiSupported] = useState(false);
  useEffect(() => {
    const api = bridgeApiOver(bridge);
    api.tracks.getAll().then(
      (tracks: unknown) => {
        const track = Array.isArray(tracks) ? tracks.find((t) => isRecord(t) && String(t.id) === insert.trackId) : undefined;
        setTrackName(isRecord(track) && typeof track.name === "string" ? track.name : fallback);
      },
      () => setTrackName(fallback),
    );
    api.app.getCapabilities().then(
      (capabilities) => setAiSupported(isRecord(capabilities) && capabilities.supportsQuillmoorFxDesignerAi === true),
      () => undefined,
    );
  }, [bridge, insert.trackId]);
  // Drawn at once (the window takes the size of its first drawing), named once the track is known.
  return <FxDesigner bridge={bridge} pushes={pushes} insertId={insert.id} trackId={insert.trackId} trackName={trackName} aiSupported={aiSupported} storage={pageStorage()} />;
}
