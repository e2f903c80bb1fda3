import type { BridgeApi } from "../bridge/api";
import { BridgeError, isObject, utf8Length } from "../bridge/errors";
import { readSessionDocument, SessionDocument } from "./document";
import { finalizeHydration, hydrateDocumentOf, sendHydrate } from "./hydrate";
import { restorePlan, restoreSession } from "./restore";
import { folderOf } from "./sessionState";

/** The audio devices and rate a session plays on; kept in its document. Empty names and a
    rate of 0 ask for the default devices at their own rate. */
export interface SessionAudio {
  inputDeviceId: string;
  outputDeviceId: string;
  sampleRate: number;
}

export const DEFAULT_SESSION_AUDIO: SessionAudio = { inputDeviceId: "", outputDeviceId: "", sampleRate: 0 };

/** What the user sees while a session opens. */
export interface LoadProgress {
  phase: string;
  current: number;
  total: number;
  /** The plug-in being loaded, while one is. */
  pluginName?: string;
}

export interface OpenDependencies {
  api: BridgeApi;
  /** Subscribes to "hydrationProgress"; answers the unsubscribe function. */
  onHydrationProgress: (handler: (data: unknown) => void) => () => void;
  progress: (progress: LoadProgress) => void;
  /** Waits between two asks while the native side finishes a load. */
  pause: () => Promise<void>;
  /** The session open now, if any: a refused document leaves it as it was. */
  current: { audio: SessionAudio } | null;
  /** Runs `then` once what the page shows now has been painted (two animation frames; at
      once in a hidden page, which paints nothing). */
  afterPaint?: (then: () => void) => void;
  /** Called just before the load's last step is asked for, whose completion pushes every
      list in full. */
  beforeFinalize?: () => void;
}

/** Two animation frames: the first runs before the frame that shows the change, the second
    after it was painted. */
export function afterNextPaint(then: () => void): void {
  if (typeof document !== "undefined" && document.hidden) then();
  else requestAnimationFrame(() => requestAnimationFrame(then));
}

/** The text the loading dialog shows for a plug-in being loaded. */
export const loadingText = (pluginName: string) => `Loading ${pluginName}`;

export interface OpenedSession {
  document: SessionDocument;
  audio: SessionAudio;
  /** What could not be restored, one sentence each; empty when everything came back. */
  failures: string[];
  /** Why the session's audio devices did not open, or null when they did. */
  audioProblem: string | null;
  /** How long each phase of the load took, in milliseconds, in the order they ran. */
  phaseTimes: [string, number][];
}

/** "check 12 ms, hydrate 800 ms, ..." */
export const describePhaseTimes = (times: [string, number][]) => times.map(([phase, ms]) => `${phase} ${Math.round(ms)} ms`).join(", ");

/** The session's devices and rate as its document keeps them. */
export function sessionAudioOf(document: SessionDocument): SessionAudio {
  const saved = isObject(document.sessionAudio) ? document.sessionAudio : {};
  return {
    inputDeviceId: typeof saved.inputDeviceId === "string" ? saved.inputDeviceId : "",
    outputDeviceId: typeof saved.outputDeviceId === "string" ? saved.outputDeviceId : "",
    sampleRate: typeof saved.sampleRate === "number" && saved.sampleRate > 0 ? saved.sampleRate : 0,
  };
}

/** Opens the session's audio devices at its rate ("devices.prepareSessionAudio"). A
    session whose devices cannot open still opens: the answer's error is returned so the
    user learns why there is no sound. */
export async function prepareSessionAudio(
  devices: BridgeApi["devices"],
  audio: SessionAudio,
): Promise<{ audio: SessionAudio; problem: string | null }> {
  let answer: unknown;
  try {
    answer = await devices.prepareSessionAudio(audio);
  } catch (error) {
    return { audio, problem: error instanceof Error ? error.message : String(error) };
  }
  if (!isObject(answer) || answer.success !== true)
    return { audio, problem: isObject(answer) && typeof answer.error === "string" && answer.error ? answer.error : "No audio device could be opened." };
  // A session without a saved choice takes the devices and rate it opened on.
  return {
    audio: {
      inputDeviceId: audio.inputDeviceId || (typeof answer.inputDeviceId === "string" ? answer.inputDeviceId : ""),
      outputDeviceId: audio.outputDeviceId || (typeof answer.outputDeviceId === "string" ? answer.outputDeviceId : ""),
      sampleRate: audio.sampleRate || (typeof answer.sampleRate === "number" ? answer.sampleRate : 0),
    },
    problem: null,
  };
}

const sameAudio = (a: SessionAudio, b: SessionAudio) =>
  a.inputDeviceId === b.inputDeviceId && a.outputDeviceId === b.outputDeviceId && a.sampleRate === b.sampleRate;

/** Opens the session document `text` read from `path`:
    1. the page's own check (JSON, this page's document versions, the track limit): a
       document it cannot read is refused before anything changes;
    2. the workspace ("app.enterDaw") and the session's audio devices;
    3. "session.hydrate" (inline or as a request file): the native side checks the document
       as a whole and rebuilds tempo, tracks, buses, routing and transport; a refusal leaves
       the open session as it was (the devices are given back to it);
    4. the page restores clip files, regions, sends, markers and track extras;
    5. "session.hydrateFinalize" until complete.
    Once the native side has accepted the document, a load that cannot be finished is
    abandoned ("session.reset") rather than left half made. */
export async function openSessionText(deps: OpenDependencies, text: string, path: string): Promise<OpenedSession> {
  const now = () => performance.now();
  const phaseTimes: [string, number][] = [];
  let phaseStart = now();
  const phaseEnds = (phase: string) => {
    const end = now();
    phaseTimes.push([phase, end - phaseStart]);
    phaseStart = end;
  };

  const read = readSessionDocument(text, utf8Length(text));
  if (!read.ok) throw new BridgeError("VALIDATION", read.message);
  phaseEnds("check");
  const document = read.document;
  const { api } = deps;

  deps.progress({ phase: "Preparing audio engine", current: 0, total: 1 });
  await api.app.enterDaw();
  const prepared = await prepareSessionAudio(api.devices, sessionAudioOf(document));
  const failures: string[] = [];
  await api.session.setProjectPath(path).catch(() => undefined);
  phaseEnds("devices");

  // A plug-in about to load is announced with a paint token: the native side holds its
  // loading (which blocks everything) until the page says the dialog naming it is on screen.
  const afterPaint = deps.afterPaint ?? afterNextPaint;
  const stopProgress = deps.onHydrationProgress((data) => {
    if (!isObject(data) || typeof data.phase !== "string") return;
    const pluginName = typeof data.pluginName === "string" && data.pluginName !== "" ? data.pluginName : undefined;
    deps.progress({ phase: data.phase, current: Number(data.current ?? 0), total: Number(data.total ?? 0), pluginName });
    const token = typeof data.paintToken === "number" ? data.paintToken : 0;
    if (token > 0 && pluginName)
      afterPaint(() => void api.session.hydrateProgressPainted(token, loadingText(pluginName)).catch(() => undefined));
  });
  let generation: number;
  try {
    const reply = await sendHydrate(api, hydrateDocumentOf(document));
    generation = reply.generation;
    // One text: its entries are joined with "; ", which an entry may hold as well.
    if (reply.failureDetails) failures.push(reply.failureDetails);
  } catch (error) {
    await giveBack(deps, prepared.audio);
    throw error;
  } finally {
    stopProgress();
  }
  phaseEnds("hydrate");

  try {
    const plan = restorePlan(document, folderOf(path));
    const progress = (current: number, total: number) => deps.progress({ phase: "Restoring regions, sends and markers", current, total });
    failures.push(...(await restoreSession(api, plan, progress)));
    phaseEnds("restore");
    deps.progress({ phase: "Finishing", current: 0, total: 1 });
    deps.beforeFinalize?.();
    await finalizeHydration(api, generation, deps.pause);
    phaseEnds("finalize");
  } catch (error) {
    await api.session.reset().catch(() => undefined);
    const reason = error instanceof Error ? error.message : String(error);
    throw new BridgeError("IO", `The session could not be opened completely, so it was closed: ${reason}`);
  }
  return { document, audio: prepared.audio, failures, audioProblem: prepared.problem, phaseTimes };
}

/** After a refusal: the picker again when no session was open, else the open session's
    own devices and rate. */
async function giveBack(deps: OpenDependencies, tried: SessionAudio): Promise<void> {
  if (!deps.current) {
    await deps.api.app.enterPicker().catch(() => undefined);
    return;
  }
  if (!sameAudio(deps.current.audio, tried)) await prepareSessionAudio(deps.api.devices, deps.current.audio);
}
