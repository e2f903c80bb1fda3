import type { UpdateState } from "../bridge/onlineApi";

export type UpdateAction = "whatsNew" | "download" | "atNextLaunch" | "dismiss" | "openInstaller" | "showInFolder" | "copyDetails";

/** What the update banner shows for a state: its sentence, its buttons, and a progress
    bar while downloading (null fraction: the size is not known yet). Nothing for the quiet
    states. */
export interface UpdateBannerModel {
  text: string;
  actions: UpdateAction[];
  progress: { fraction: number | null } | null;
  notes: string;
}

export function updateBanner(state: UpdateState | null, packageName: string): UpdateBannerModel | null {
  if (!state) return null;
  switch (state.status) {
    case "available":
      return {
        text: `Quillmoor Pro ${state.availableVersion} is available`,
        actions: ["whatsNew", "download", "atNextLaunch", "dismiss"],
        progress: null,
        notes: state.releaseNotes,
      };
    case "downloading":
      return {
        text: `Downloading Quillmoor Pro ${state.availableVersion}…`,
        actions: [],
        progress: { fraction: state.progress >= 0 ? Math.min(1, state.progress / 100) : null },
        notes: "",
      };
    case "ready":
      return {
        text: `Downloaded and checked: ${packageName}. Install it with your software installer, then restart Quillmoor Pro.`,
        actions: ["openInstaller", "showInFolder", "dismiss"],
        progress: null,
        notes: "",
      };
    case "error":
      return { text: state.error, actions: ["copyDetails", "dismiss"], progress: null, notes: "" };
    case "idle":
    case "checking":
      return null;
  }
}

export const UPDATE_ACTION_LABELS: Record<UpdateAction, string> = {
  whatsNew: "What's new",
  download: "Download",
  atNextLaunch: "At next launch",
  dismiss: "Dismiss",
  openInstaller: "Open installer",
  showInFolder: "Show in folder",
  copyDetails: "Copy details",
};
