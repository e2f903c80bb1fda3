import { render } from "preact";
import { signal } from "@preact/signals";
import { BridgeClient } from "./bridge/client";
import { juceNativeFunction } from "./bridge/native";
import { PushDispatcher } from "./bridge/pushes";
import { fetchTextOverProvider } from "./bridge/snapshots";
import { resourceRootOf } from "./app/context";
import { AutomationWindowPage } from "./automation/AutomationWindowPage";
import { EditorWindowPage } from "./midi/window/EditorWindowPage";
import { ToolWindowPage } from "./midi/window/ToolWindowPage";
import { BuiltInPluginPage } from "./pluginwindow/BuiltInPluginPage";
import { ExternalChromePage } from "./pluginwindow/ExternalChromePage";
import { surfaceOf } from "./pluginwindow/windowState";
import { TooltipLayer } from "./ui/Tooltip";
import "./styles.css";

const PAGES = ["midi-editor", "midi-tool", "automation", "builtin-plugin", "external-plugin-chrome"];

/** The side windows' page: "plugin-window.html?quillmoorSurface=<surface>". Plug-in editor
    windows, the MIDI editor, MIDI tool and automation windows get their pages here; any other surface
    (the start-up's warm-up) is named and left empty. */
function start() {
  const { surface, insertId, trackId, tool } = surfaceOf(window.location.search);
  document.body.dataset.surface = surface;
  const root = document.getElementById("app")!;
  const native = juceNativeFunction("quillmoorBridge");
  if (!native || !PAGES.includes(surface)) {
    root.textContent = surface;
    return;
  }

  const bridge = new BridgeClient({ native, resourceRoot: resourceRootOf(window.location.href), fetchText: fetchTextOverProvider });
  const pushes = new PushDispatcher((data) => bridge.resolve(data), () => {});
  pushes.install(window);
  // The hints of this window's controls, drawn by the page as in the main window.
  const tips = document.body.appendChild(document.createElement("div"));
  render(<TooltipLayer enabled={signal(true)} />, tips);

  if (surface === "builtin-plugin") render(<BuiltInPluginPage bridge={bridge} pushes={pushes} insertId={insertId} />, root);
  else if (surface === "external-plugin-chrome") render(<ExternalChromePage bridge={bridge} pushes={pushes} insertId={insertId} />, root);
  else if (surface === "automation") render(<AutomationWindowPage bridge={bridge} pushes={pushes} />, root);
  else if (surface === "midi-editor") render(<EditorWindowPage bridge={bridge} pushes={pushes} trackId={trackId} />, root);
  else if (tool === "eventOperations" || tool === "eventList") render(<ToolWindowPage bridge={bridge} pushes={pushes} trackId={trackId} tool={tool} />, root);
  else root.textContent = surface;
}

start();
