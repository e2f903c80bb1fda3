import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";

/** Input-health codes whose cure is the session's input device, not a track's input. */
const DEVICE_CODES = new Set(["tracks-disarmed-no-input", "silent-take", "no-input-device", "input-stalled", "microphone-denied", "microphone-restricted"]);
/** Codes another feature shows itself. */
const OWNED_ELSEWHERE = new Set(["audio-dropouts"]);

/** The regions a "recordingComplete" push made or changed; none for a discarded take. */
export function completedRegionIds(data: unknown): string[] {
  if (!isObject(data) || data.wasDiscarded === true) return [];
  const ids: string[] = [];
  if (typeof data.regionId === "string" && data.regionId !== "") ids.push(data.regionId);
  for (const key of ["createdRegionIds", "changedRegionIds"] as const) {
    const list = data[key];
    if (Array.isArray(list)) for (const id of list) if (typeof id === "string" && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

/** A "recordingWarning" as the notice area shows it, with the action that cures it:
    "Open I/O Settings" for a track's notice, "Session Settings…" for the input device. */
export function recordingNoticeOf(data: unknown): { code: string; text: string; trackId: string | null; cure: "io" | "session" | null } | null {
  if (!isObject(data) || typeof data.code !== "string" || OWNED_ELSEWHERE.has(data.code)) return null;
  const title = typeof data.title === "string" ? data.title : "";
  const message = typeof data.message === "string" ? data.message : "";
  const trackId = typeof data.trackId === "number" || typeof data.trackId === "string" ? String(data.trackId) : "0";
  const forTrack = trackId !== "0" && trackId !== "";
  const cure = forTrack || data.code === "track-input-replaced" ? "io" : DEVICE_CODES.has(data.code) ? "session" : null;
  return { code: data.code, text: title ? `${title}. ${message}` : message, trackId: forTrack ? trackId : null, cure };
}

/** Recording's pushes on the page: a finished take selects its regions; a recording warning
    shows in the notice area with its cure. `openIoSettings` opens a track's I/O Settings (the
    first armed track's when the notice names none). Answers the function that stops it. */
export function watchRecordingEvents(context: AppContext, select: (regionIds: string[]) => void, openIoSettings: (trackId: string | null) => void): () => void {
  const stops = [
    context.pushes.on("recordingComplete", (data) => {
      const ids = completedRegionIds(data);
      if (ids.length > 0) select(ids);
    }),
    context.pushes.on("recordingWarning", (data) => {
      const notice = recordingNoticeOf(data);
      if (!notice) return;
      const actions =
        notice.cure === "io"
          ? [{ label: "Open I/O Settings", run: () => openIoSettings(notice.trackId) }]
          : notice.cure === "session"
            ? [{ label: "Session Settings…", run: () => context.commands.run("file.sessionSettings") }]
            : [];
      context.notices.show({ key: `recording:${notice.code}:${notice.trackId ?? ""}`, kind: "warning", text: notice.text, code: notice.code, actions });
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
