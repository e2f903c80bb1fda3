import type { AppContext } from "../app/context";
import { isObject } from "../bridge/errors";
import { newClipId } from "../import/importFiles";
import { fileNameOf, folderOfPath, missingFileSentence, quoted } from "../notices/messages";
import { reportFailure } from "../notices/report";
import type { Region } from "../state/types";

/** An audio file a session names that was not found where the session says it is. */
export interface MissingClip {
  clipId: string;
  path: string;
}

const LOCATE = "locate";

/** The clips of `clips` (the session's, with their paths) that placeholders of `regions`
    stand for, each once. */
export function missingClipsOf(clips: readonly MissingClip[], regions: readonly Region[]): MissingClip[] {
  const missing = new Set(regions.filter((region) => region.audioMissing === true).map((region) => String(region.clipId)));
  const seen = new Set<string>();
  return clips.filter((clip) => missing.has(clip.clipId) && !seen.has(clip.clipId) && (seen.add(clip.clipId), true));
}

const noticeKeyOf = (clip: MissingClip) => `missing-file:${clip.clipId}`;

/** A lasting notice for each missing file, with "Locate…" to point its regions at the file
    where it is now. */
export function offerToLocate(context: AppContext, missing: readonly MissingClip[]): void {
  for (const clip of missing)
    context.notices.show({
      key: noticeKeyOf(clip),
      kind: "warning",
      lasting: true,
      text: missingFileSentence(clip.path),
      actions: [{ label: "Locate…", run: () => locate(context, clip) }],
    });
}

/** Asks where the file is now and plays it in every placeholder of its clip: one undo step
    ("Locate “drums.wav”"), so Undo brings the placeholders back. Answers whether the regions
    now play the chosen file. */
export async function locate(context: AppContext, clip: MissingClip): Promise<boolean> {
  const { api, store, notices } = context;
  const name = quoted(fileNameOf(clip.path));
  const chosen = await context.act(LOCATE, () => api.fs.chooseAudioFiles(folderOfPath(clip.path)));
  const file = chosen && Array.isArray(chosen.files) ? chosen.files.find((entry) => isObject(entry) && typeof entry.path === "string") : undefined;
  if (!file) return false;

  const placeholders = store.regions.value.regions.filter((region) => region.audioMissing === true && String(region.clipId) === clip.clipId);
  if (placeholders.length === 0) {
    notices.dismiss(noticeKeyOf(clip));
    return false;
  }

  // The file is registered first: a file that is not audio changes nothing.
  const clipId = newClipId();
  try {
    const imported: unknown = await api.clips.import(file.path, clipId);
    if (!isObject(imported) || imported.success !== true)
      throw new Error(isObject(imported) && typeof imported.error === "string" ? imported.error : "The file was refused.");
  } catch (error) {
    reportFailure(notices, error, `locating ${name}`);
    return false;
  }

  const trackIds = [...new Set(placeholders.map((region) => String(region.trackId)))];
  const done = await context.edit(LOCATE, `Locate ${name}`, trackIds, async () => {
    for (const region of placeholders) await api.regions.setClipId(region.id, clipId);
    return true;
  });
  if (done !== true) {
    reportFailure(notices, new Error(store.lastError.value?.message ?? "The regions were not changed."), `locating ${name}`);
    void api.regions.resyncList().catch(() => {});
    return false;
  }
  notices.dismiss(noticeKeyOf(clip));
  return true;
}
