import { render } from "preact";
import { BridgeClient } from "./bridge/client";
import { juceNativeFunction } from "./bridge/native";
import { PushDispatcher } from "./bridge/pushes";
import { fetchTextOverProvider } from "./bridge/snapshots";
import { resourceRootOf } from "./app/context";
import { EditorWindowPage } from "./midi/window/EditorWindowPage";
import { ToolWindowPage } from "./midi/window/ToolWindowPage";
import "./styles.css";

/** The side windows' page: "plugin-window.html?quillmoorSurface=<surface>". The MIDI editor
    and MIDI tool windows get their pages here; any other surface is named and left empty. */
function start() {
  const query = new URLSearchParams(window.location.search);
  const surface = query.get("quillmoorSurface") ?? "";
  const trackId = query.get("trackId") ?? "";
  const tool = query.get("tool");
  document.body.dataset.surface = surface;
  const root = document.getElementById("app")!;
  const native = juceNativeFunction("quillmoorBridge");
  if (!native || (surface !== "midi-editor" && surface !== "midi-tool")) {
    root.textContent = surface;
    return;
  }

  const bridge = new BridgeClient({ native, resourceRoot: resourceRootOf(window.location.href), fetchText: fetchTextOverProvider });
  const pushes = new PushDispatcher((data) => bridge.resolve(data), () => {});
  pushes.install(window);

  if (surface === "midi-editor") render(<EditorWindowPage bridge={bridge} pushes={pushes} trackId={trackId} />, root);
  else if (tool === "eventOperations" || tool === "eventList") render(<ToolWindowPage bridge={bridge} pushes={pushes} trackId={trackId} tool={tool} />, root);
  else root.textContent = surface;
}

start();
