import { signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import type { SessionActions } from "./sessionActions";
import type { SessionState } from "./sessionState";

/** Answers the native quit handshake: "appQuitRequested" quits at once when nothing is
    unsaved and asks the user otherwise; "appShutdownRequested" shows its notice and says
    once it is painted ("app.shutdownUiReady"), so the window closes on a drawn page. */
export function quitHandshake(context: AppContext, session: SessionState, actions: SessionActions) {
  const shutdownNotice = signal<{ title: string; message: string } | null>(null);

  const install = () => {
    const stops = [
      context.pushes.on("appQuitRequested", () => {
        if (session.edited.value && context.screen.value === "daw") actions.prompt.value = { kind: "quit" };
        else void actions.confirmQuit();
      }),
      context.pushes.on("appShutdownRequested", (data) => {
        const text = (key: string, fallback: string) => (isObject(data) && typeof data[key] === "string" ? (data[key] as string) : fallback);
        shutdownNotice.value = { title: text("title", "Closing Quillmoor Pro"), message: text("message", "") };
        requestAnimationFrame(() => requestAnimationFrame(() => void context.api.app.shutdownUiReady().catch(() => {})));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  };
  return { shutdownNotice, install };
}
