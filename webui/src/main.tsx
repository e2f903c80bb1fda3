import { render } from "preact";
import "./styles.css";
import { App } from "./app/App";
import { createAppContext } from "./app/context";

const context = createAppContext();
render(<App context={context} />, document.getElementById("app")!);

// The native side shows the window once the first frame with the page is painted.
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    if (context.connected) void context.act("start", () => context.api.app.frontendReady());
  }),
);
