import { computed, effect } from "@preact/signals";
import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { plainMessageOf } from "../notices/messages";
import type { SessionActions } from "./sessionActions";
import type { SessionState } from "./sessionState";

export const AUDIO_OUTPUT_NOTICE = "audio-output";

export const NO_OUTPUT_TEXT = "No audio output is open, so nothing will be heard.";
export const OPENING_TEXT = "Opening audio device…";

/** While a session is open without an audio output, the notice area says so: "Opening
    audio device…" while the devices are being prepared, otherwise why nothing will be
    heard, with Session Settings… and Try again. Play is refused with that notice rather
    than sent. Returns the function that stops watching. */
export function watchAudioOutput(context: AppContext, session: SessionState, actions: SessionActions): () => void {
  const { store, notices, commands } = context;
  let asked = 0;

  const showNoOutput = () => {
    const problem = session.audioProblem.value;
    const why = problem ? plainMessageOf({ code: "ERROR", message: problem }, "opening the audio device").text : "";
    notices.show({
      key: AUDIO_OUTPUT_NOTICE,
      kind: "warning",
      lasting: true,
      text: why && !why.startsWith("No audio") ? `${NO_OUTPUT_TEXT} ${why}` : NO_OUTPUT_TEXT,
      details: problem ?? "",
      actions: [
        {
          label: "Session Settings…",
          run: () => commands.run("file.sessionSettings"),
          unavailableReason: () => (commands.isEnabled("file.sessionSettings") ? null : "The audio devices can be chosen only in the running program."),
        },
        { label: "Try again", run: () => void actions.retryAudio().then(update) },
      ],
    });
  };

  /** Looks at the transport and, without a device, at whether one is being opened. */
  function update() {
    const open = context.screen.peek() === "daw" && !session.loading.peek();
    const transport = store.transport.peek();
    if (!open || !transport || transport.deviceInfo) {
      notices.dismiss(AUDIO_OUTPUT_NOTICE);
      return;
    }
    const mine = ++asked;
    void context.bridge.call("devices.getReadiness").then(
      (readiness) => {
        if (mine !== asked || store.transport.peek()?.deviceInfo) return;
        if (isObject(readiness) && readiness.preparing === true) {
          notices.show({ key: AUDIO_OUTPUT_NOTICE, kind: "info", lasting: true, text: OPENING_TEXT });
          setTimeout(update, 500);
        } else showNoOutput();
      },
      () => mine === asked && showNoOutput(),
    );
  }

  // Only what decides the notice: not every position the transport reports.
  const device = computed(() => (store.transport.value === null ? "none" : store.transport.value.deviceInfo ? "open" : "closed"));
  const stop = effect(() => {
    void (context.screen.value, session.loading.value, session.audioProblem.value, device.value);
    update();
  });

  context.playGate = {
    blocked: () => context.screen.peek() === "daw" && store.transport.peek() !== null && !store.transport.peek()?.deviceInfo,
    explain: showNoOutput,
  };
  return () => {
    stop();
    context.playGate = { blocked: () => false, explain: () => {} };
  };
}
