import { batch, signal } from "@preact/signals";
import type { AppContext } from "../app/context";
import {
  onlineApi,
  parseAuthCallback,
  parseLiveStreamDone,
  parseLiveStreamReport,
  parsePreviewState,
  parseTransferProgress,
  parseUpdateState,
  type TransferResult,
  type UpdateState,
} from "../bridge/onlineApi";
import { decodeAddresses, encodeAddresses, hasAccountService, noAddresses, type OnlineAddresses } from "./addresses";
import { emptyPreview, reducePreview, type PreviewEvent, type PreviewView } from "./preview";
import { AccountState, SignIn } from "./signIn";
import { applyStreamDone, applyStreamReport, noStreamPeaks, type StreamPeaks } from "./streamPeaks";
import { applyTransferProgress, finishTransfer, markCancelling, newProgressId, startTransfer, type Transfer } from "./transfers";
import type { UpdateAction } from "./updateBanner";

/** Where the addresses of the online services are kept: in the data folder (the web view's
    own storage does not outlive a run) and in the page's storage, mirrored, for a reload. */
export const ADDRESSES_FILE = "online-services.json";
export const ADDRESSES_KEY = "quillmoor.onlineServices";

/** Where problems of the online services are shown. */
export const ONLINE = "online services";

/** The online services of the page: the preview of files and live streams, transfers with
    their progress, the account sign-in, update checks, and the addresses of the services
    (Help > Online Services…). `install` wires it to the pushes and returns the function
    that takes it down again. */
export function createOnline(context: AppContext) {
  const api = onlineApi(context.bridge);
  const addresses = signal<OnlineAddresses>(noAddresses);
  const preview = signal<PreviewView>(emptyPreview);
  const stream = signal<StreamPeaks>(noStreamPeaks);
  const transfers = signal<Transfer[]>([]);
  const account = signal<AccountState>({ kind: "signedOut", notice: null });
  const update = signal<UpdateState | null>(null);
  const dialogOpen = signal(false);
  let transferCounter = 0;
  let addressesFolder: string | null = null;

  const dispatch = (event: PreviewEvent) => (preview.value = reducePreview(preview.value, event));
  const log = (message: string) => void context.api.app.log(message).catch(() => {});

  const signIn = new SignIn({
    auth: api.auth,
    post: async (url, form) => {
      const response = await fetch(url, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: form.toString() });
      return { ok: response.ok, status: response.status, json: () => response.json() };
    },
    addresses: () => addresses.value,
    now: () => Date.now(),
    schedule: (ms, run) => {
      const timer = setTimeout(run, Math.min(ms, 2 ** 31 - 1));
      return () => clearTimeout(timer);
    },
    onChange: (state) => (account.value = state),
  });

  //==============================================================================
  // The addresses: read at start, written whole when the dialog saves them.

  const addressesPath = async () => {
    if (addressesFolder === null) addressesFolder = (await api.files.home()).path;
    return `${addressesFolder}/${ADDRESSES_FILE}`;
  };

  const loadAddresses = async () => {
    const mirrored = safeStorage()?.getItem(ADDRESSES_KEY) ?? null;
    if (mirrored) addresses.value = decodeAddresses(mirrored);
    try {
      const read = await api.files.readFile(await addressesPath());
      if (read.success && typeof read.contents === "string") addresses.value = decodeAddresses(read.contents);
    } catch {
      // none kept yet
    }
  };

  const saveAddresses = async (next: OnlineAddresses) => {
    const text = encodeAddresses(next);
    await api.files.writeFileAtomic(await addressesPath(), text);
    addresses.value = next;
    safeStorage()?.setItem(ADDRESSES_KEY, text);
    void context.bridge.call("app.mirrorLocalStorage", { set: { [ADDRESSES_KEY]: text } }).catch(() => {});
  };

  //==============================================================================
  // Previews.

  const previewFile = async (path: string, name: string) => {
    dispatch({ type: "fileRequested", path, name });
    try {
      const played = await api.preview.play(path);
      if (!played.started) dispatch({ type: "refused", error: played.error ?? "The preview did not start." });
    } catch (error) {
      dispatch({ type: "refused", error: error instanceof Error ? error.message : String(error) });
    }
  };

  const togglePreview = async () => {
    const view = preview.value;
    if (view.state.playing && !view.state.ended) await api.preview.pause();
    else if (view.source?.kind === "file" && (view.state.ended || view.state.durationSec === 0)) await previewFile(view.source.path, view.source.name);
    else await api.preview.resume();
  };

  const stopPreview = async () => {
    await api.preview.stop();
  };

  const closeStream = async () => {
    const source = preview.value.source;
    if (source?.kind === "stream") await api.liveStream.close(source.streamId);
    batch(() => {
      stream.value = noStreamPeaks;
      dispatch({ type: "closed" });
    });
  };

  //==============================================================================
  // Transfers the page starts; their progress arrives as pushes.

  const transfer = async (name: string, direction: Transfer["direction"], run: (progressId: string) => Promise<TransferResult>) => {
    const id = newProgressId(direction, ++transferCounter);
    transfers.value = startTransfer(transfers.value, id, name, direction, performance.now());
    try {
      return await run(id);
    } finally {
      transfers.value = finishTransfer(transfers.value, id);
    }
  };

  const download = (name: string, url: string, destPath: string) => transfer(name, "download", (id) => api.transfers.download(url, destPath, id));
  const upload = (name: string, localPath: string, url: string, contentType: string) =>
    transfer(name, "upload", (id) => api.transfers.upload(localPath, url, contentType, id));

  const cancelTransfer = async (id: string) => {
    transfers.value = markCancelling(transfers.value, id);
    await api.transfers.cancel(id);
  };

  //==============================================================================
  // Updates.

  const updateAction = async (action: UpdateAction) => {
    const current = update.value;
    switch (action) {
      case "download":
      case "openInstaller":
        return api.update.updateNow();
      case "atNextLaunch":
        return api.update.updateOnNextLaunch();
      case "dismiss":
        return api.update.dismiss();
      case "copyDetails":
        return api.update.copyDebugData();
      case "showInFolder":
        return current?.packagePath ? api.app.revealInFileManager(current.packagePath) : undefined;
      case "whatsNew":
        return undefined;
    }
  };

  //==============================================================================
  const install = () => {
    const stops = [
      context.pushes.on("previewState", (data) => {
        const state = parsePreviewState(data);
        if (state) dispatch({ type: "state", state });
      }),
      context.pushes.on("liveStream", (data) => {
        const report = parseLiveStreamReport(data);
        if (!report) return;
        batch(() => {
          if (preview.value.source?.kind !== "stream" || preview.value.source.streamId !== report.streamId)
            dispatch({ type: "streamPlaying", streamId: report.streamId });
          stream.value = applyStreamReport(stream.value, report);
        });
      }),
      context.pushes.on("liveStreamDone", (data) => {
        const done = parseLiveStreamDone(data);
        if (!done) return;
        void context.bridge
          .resolve(done.bodyResource)
          .then((body) => {
            const text = typeof body === "object" && body !== null && "body" in body ? String((body as { body: unknown }).body ?? "") : "";
            stream.value = applyStreamDone(stream.value, done.streamId, done.ok, done.status, text);
          })
          .catch((error: unknown) => log(`liveStreamDone body unreadable: ${String(error)}`));
      }),
      context.pushes.on("transferProgress", (data) => {
        const progress = parseTransferProgress(data);
        if (progress) transfers.value = applyTransferProgress(transfers.value, progress, performance.now());
      }),
      context.pushes.on("authCallback", (data) => {
        const callback = parseAuthCallback(data);
        if (callback) void signIn.onCallback(callback).catch((error: unknown) => log(`sign-in failed: ${String(error)}`));
      }),
      context.pushes.on("updateState", (data) => {
        const state = parseUpdateState(data);
        if (state) update.value = state;
      }),
    ];

    if (context.connected) {
      void loadAddresses();
      void signIn.restore().catch((error: unknown) => log(`stored sign-in unreadable: ${String(error)}`));
      void api.update.getState().then((state) => (update.value = state), () => {});
    }

    const commands = context.commands.registerAll({
      "help.onlineServices": { run: () => (dialogOpen.value = true), enabled: () => context.connected },
      "help.checkForUpdates": {
        run: () => void api.update.check(),
        enabled: () => update.value?.feedConfigured === true,
        unavailableReason: () => "Update checks are not set up in this build; updates come with the package you installed.",
      },
    });

    return () => {
      stops.forEach((stop) => stop());
      commands();
      signIn.dispose();
    };
  };

  return {
    api,
    addresses,
    preview,
    stream,
    transfers,
    account,
    update,
    dialogOpen,
    install,
    saveAddresses,
    previewFile,
    togglePreview,
    stopPreview,
    seekPreview: (sec: number) => api.preview.seek(sec),
    closeStream,
    download,
    upload,
    cancelTransfer,
    signIn: () => signIn.start(),
    signOut: () => signIn.signOut(),
    hasAccountService: () => hasAccountService(addresses.value),
    updateAction,
  };
}

export type Online = ReturnType<typeof createOnline>;

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}
