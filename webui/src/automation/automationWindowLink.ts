import { effect, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import { automationWindowApi, parseAutomationWindowEvent, type AutomationWindowState } from "../bridge/automationWindowApi";
import type { AutomationLane } from "../bridge/families/automation";
import { isObject } from "../bridge/errors";
import { shortcutFor } from "../keyboard";
import { targetLabelOf } from "./targets";

/** What the automation window shows: every lane of the session, named "<track>: <target>". */
export function automationWindowStateOf(tracks: readonly unknown[], sends: Parameters<typeof targetLabelOf>[1]): AutomationWindowState {
  const rows = tracks.filter(isObject);
  const nameOf = (id: string) => String(rows.find((t) => String(t.id) === id)?.name ?? "");
  const lanes = rows.flatMap((track) =>
    (Array.isArray(track.automationLanes) ? (track.automationLanes as AutomationLane[]) : []).map((lane) => ({
      id: String(lane.id),
      name: `${String(track.name ?? "")}: ${targetLabelOf(lane.target, sends, nameOf, Number(track.channelCount ?? 2))}`,
    })),
  );
  return { title: "Automation", lanes };
}

/** The main page's end of the automation window: View > Automation Window sends the state and
    opens it, the state follows the session while it is open, its forwarded keys run this
    page's shortcuts and its actions are kept for the automation editing that acts on them. */
export function installAutomationWindow(context: AppContext) {
  const api = automationWindowApi(context.bridge);
  const isOpen = signal(false);
  /** The latest action the window's page reported. */
  const lastAction = signal<Record<string, unknown> | null>(null);

  const state = () => automationWindowStateOf(context.store.tracks.value, context.store.sends.value);
  let sent = "";
  const send = (next: AutomationWindowState) => {
    const text = JSON.stringify(next);
    if (text === sent) return;
    sent = text;
    void api.setState(next).catch(() => (sent = ""));
  };

  const open = () =>
    context.act("automation", async () => {
      sent = "";
      send(state());
      const reply = await api.open();
      isOpen.value = isObject(reply) && reply.opened === true;
      if (!isOpen.value) throw new Error("The Automation window could not be opened.");
    });

  const stops = [
    effect(() => {
      const next = state();
      if (isOpen.value) send(next);
    }),
    context.pushes.on("automationWindowEvent", (data) => {
      const event = parseAutomationWindowEvent(data);
      if (!event) return;
      if (event.kind === "closed") {
        isOpen.value = false;
        sent = "";
      } else if (event.kind === "action") lastAction.value = event.action;
      else {
        const id = shortcutFor({ ...event.key, target: null });
        if (id) context.commands.run(id);
      }
    }),
    context.commands.registerAll({
      "view.automationWindow": {
        run: () => (isOpen.value ? void api.close().catch(() => {}) : void open()),
        enabled: () => context.screen.value === "daw" && context.connected,
        checked: () => isOpen.value,
      },
    }),
  ];
  return { isOpen, lastAction, open, dispose: () => stops.forEach((stop) => stop()) };
}
