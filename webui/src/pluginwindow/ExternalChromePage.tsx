import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import { BridgeError, isObject } from "../bridge/errors";
import { insertsApi } from "../bridge/insertsApi";
import { getTracks, pluginWindowApi } from "../bridge/pluginWindowApi";
import type { PushDispatcher } from "../bridge/pushes";
import { Insert, parseInsertList } from "../mixer/inserts/insertModel";
import { forwardedKeyOf, parseWindowState, PluginWindowState, statusWords } from "./windowState";
import { tooltip } from "../ui/Tooltip";

interface TrackChoice {
  id: string;
  name: string;
}

function audioTracksOf(list: unknown): TrackChoice[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter(isObject)
    .filter((t) => t.type === undefined || t.type === "audio")
    .map((t) => ({ id: String(t.id ?? ""), name: typeof t.name === "string" ? t.name : String(t.id ?? "") }))
    .filter((t) => t.id !== "");
}

/** The strip above a plug-in's own editor: its name (a drag area that moves the window),
    bypass, the key input when the plug-in takes one, and what the window is doing:
    opening, an error, or the notice of an editor that crashed the program last time with
    "Open Anyway". */
export function ExternalChromePage({ bridge, pushes, insertId }: { bridge: BridgeClient; pushes: PushDispatcher; insertId: string }) {
  const api = useMemo(() => ({ inserts: insertsApi(bridge), window: pluginWindowApi(bridge, insertId) }), [bridge, insertId]);
  const [insert, setInsert] = useState<Insert | null>(null);
  const [tracks, setTracks] = useState<TrackChoice[]>([]);
  const [state, setState] = useState<PluginWindowState>({ status: "loading", message: "" });
  const [problem, setProblem] = useState<string | null>(null);
  const drawn = useRef(0);

  useEffect(() => {
    const adopt = (list: unknown) => setInsert(parseInsertList(list).find((i) => i.id === insertId) ?? null);
    const stops = [
      pushes.on("insertList", adopt),
      pushes.on("trackList", (list) => setTracks(audioTracksOf(list))),
      pushes.on("pluginWindowState", (data) => {
        const next = parseWindowState(data, insertId);
        if (next) setState(next);
      }),
    ];
    api.inserts.getAll().then(adopt, () => undefined);
    getTracks(bridge).then((list) => setTracks(audioTracksOf(list)), () => undefined);
    void api.window.ready().catch(() => undefined);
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

  // Two frames after a state is drawn the window may show it.
  useEffect(() => {
    const turn = ++drawn.current;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (turn === drawn.current) void api.window.presentReady().catch(() => undefined);
      }),
    );
  }, [state]);

  const change = (action: () => Promise<unknown>) => {
    setProblem(null);
    action().catch((error) => setProblem(error instanceof BridgeError ? error.message : String(error)));
  };

  const name = insert?.pluginName ?? "Plug-in";
  const words = statusWords(state, name);
  return (
    <header class="plugin-window external-plugin-chrome" aria-label={`${name} editor`}>
      <h1
        class="plugin-window-drag"
        {...tooltip("Drag to move the window")}
        onPointerDown={(event) => {
          if (event.button === 0) void api.window.beginDrag().catch(() => undefined);
        }}
      >
        {name}
      </h1>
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
      {insert?.supportsKeyInput && (
        <select
          aria-label={`Key input of ${name}`}
          value={insert.keyInputTrackId ?? ""}
          onChange={(event) => {
            const trackId = (event.currentTarget as HTMLSelectElement).value;
            change(() => api.inserts.setKeyInput(insertId, trackId === "" ? null : trackId));
          }}
        >
          <option value="">No key input</option>
          {tracks
            .filter((t) => t.id !== insert.trackId)
            .map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
        </select>
      )}
      {words && (
        <p class={state.status === "loading" ? "plugin-window-status" : "plugin-window-status error"} role={state.status === "loading" ? "status" : "alert"}>
          {words}
        </p>
      )}
      {state.status === "editorCrashed" && (
        <button type="button" aria-label={`Open the editor of ${name} anyway`} onClick={() => void api.window.openAnyway().catch(() => undefined)}>
          Open Anyway
        </button>
      )}
      {problem && (
        <p class="error" role="alert">
          {problem}
        </p>
      )}
    </header>
  );
}
