import { computed, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import type { FolderEntry } from "../bridge/onlineApi";
import type { Online } from "../online/onlineState";
import { decodeFilesPanel, defaultFilesPanel, MAX_PANEL_WIDTH, MIN_PANEL_WIDTH, visibleEntries, type FilesPanelMemory } from "./filesModel";

export const FILES_PANEL_FILE = "files-panel.json";

/** The Files panel: the folder it shows, the filter, the selected row, Auto-play, and what
    it keeps between runs (open or not, its width, the folder, Auto-play) in the data
    folder. */
export function createFilesState(context: AppContext, online: Online) {
  const open = signal(false);
  const width = signal(defaultFilesPanel.width);
  const folder = signal("");
  const entries = signal<FolderEntry[]>([]);
  const filter = signal("");
  const selected = signal(-1);
  const autoPlay = signal(false);
  const problem = signal<string | null>(null);
  const rows = computed(() => visibleEntries(entries.value, filter.value));
  let memoryPath: string | null = null;
  let saveTimer: ReturnType<typeof setTimeout> | undefined;

  const remember = () => {
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      if (!memoryPath) return;
      const memory: FilesPanelMemory = { open: open.value, width: width.value, folder: folder.value, autoPlay: autoPlay.value };
      void online.api.files.writeFileAtomic(memoryPath, JSON.stringify(memory)).catch(() => {});
    }, 300);
  };

  const show = async (path: string) => {
    try {
      const listed = await online.api.files.listDir(path);
      // "~" and relative paths come back as the absolute paths of their entries.
      const resolved = listed[0]?.path ? listed[0].path.slice(0, listed[0].path.lastIndexOf("/")) || "/" : path;
      folder.value = path.startsWith("/") ? path : resolved;
      entries.value = listed;
      filter.value = "";
      selected.value = -1;
      problem.value = null;
      remember();
    } catch (error) {
      problem.value = error instanceof Error ? error.message : String(error);
    }
  };

  const home = () => show("~");
  const music = () => show("~/Music");
  const sessions = async () => show((await online.api.files.sessionsDir()).path);

  const restore = async () => {
    const dataFolder = (await online.api.files.home()).path;
    memoryPath = `${dataFolder}/${FILES_PANEL_FILE}`;
    const read = await online.api.files.readFile(memoryPath).catch(() => null);
    const memory = decodeFilesPanel(read?.success && typeof read.contents === "string" ? read.contents : null);
    open.value = memory.open;
    width.value = memory.width;
    autoPlay.value = memory.autoPlay;
    await (memory.folder ? show(memory.folder) : home());
  };

  /** Imports files through the arrange view (at a client point when dropped there). */
  const importEntries = async (chosen: FolderEntry[], at?: { clientX: number; clientY: number }) => {
    const importer = context.importer.current;
    const files = chosen.filter((e) => e.isFile).map((e) => ({ path: e.path, name: e.name }));
    if (!importer || files.length === 0) return false;
    const taken = await importer(files, at);
    if (taken) await online.stopPreview();
    return taken;
  };

  const select = (index: number) => {
    selected.value = index;
    const entry = rows.value[index];
    if (autoPlay.value && entry?.isFile) void online.previewFile(entry.path, entry.name);
  };

  return {
    open,
    width,
    folder,
    rows,
    filter,
    selected,
    autoPlay,
    problem,
    show,
    home,
    music,
    sessions,
    restore,
    importEntries,
    select,
    toggle: () => {
      open.value = !open.value;
      remember();
      if (open.value && folder.value === "") void home();
    },
    setWidth: (next: number) => {
      width.value = Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, Math.round(next)));
      remember();
    },
    setAutoPlay: (on: boolean) => {
      autoPlay.value = on;
      remember();
    },
  };
}

export type FilesState = ReturnType<typeof createFilesState>;
