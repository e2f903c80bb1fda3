import { render } from "preact";
import "./styles.css";
import { App } from "./app/App";
import { createAppContext } from "./app/context";

const context = createAppContext();

// A script error is written to the program's log rather than lost in the web view.
const reportScriptError = (what: string) => void context.api.app.log(`script error: ${what}`).catch(() => {});
window.addEventListener("error", (event) => reportScriptError(`${event.message} (${event.filename}:${event.lineno})`));
window.addEventListener("unhandledrejection", (event) => reportScriptError(String(event.reason)));
render(<App context={context} />, document.getElementById("app")!);

// The native side shows the window once the first frame with the page is painted.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    if (context.connected) void context.act("start", () => context.api.app.frontendReady()).then(() => (context.started.value = true));
  }),
);
