import { writeOnThisThread, type RequestFileWriter } from "./requestFileWrite";

export interface RequestFileJob {
  job: number;
  requestText: string;
  id: string;
}

export interface RequestFileReply {
  job: number;
  text: string;
}

/** The part of a `Worker` the writer uses. */
export interface WorkerPort {
  postMessage(job: RequestFileJob): void;
  addEventListener(type: "message", listener: (event: MessageEvent<RequestFileReply>) => void): void;
  addEventListener(type: "error", listener: (event: { message?: string }) => void): void;
  terminate(): void;
}

/** The page's request file worker, where the web view can start it. */
export function startRequestFileWorker(): WorkerPort | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./requestFileWorker.ts", import.meta.url), { type: "module", name: "request files" });
  } catch {
    return null;
  }
}

/** The request file writes made in a worker, so a large request costs the page's thread
    only its own JSON text. Jobs are answered in the order they were given. A worker that
    cannot start or fails hands its jobs, and every later one, back to this thread, and says
    why to `onFallback`. */
export function requestFileWriter(start: () => WorkerPort | null = startRequestFileWorker, onFallback: (reason: string) => void = () => {}): RequestFileWriter {
  let worker: WorkerPort | null | undefined;
  let nextJob = 1;
  const waiting = new Map<number, { job: RequestFileJob; resolve: (text: string) => void; reject: (error: unknown) => void }>();

  const onThisThread = (job: RequestFileJob) => writeOnThisThread(job.requestText, job.id);

  const giveUp = (event: { message?: string }) => {
    onFallback(`the request file worker failed: ${event?.message || "it could not load"}`);
    worker?.terminate();
    worker = null;
    const left = [...waiting.values()];
    waiting.clear();
    for (const { job, resolve, reject } of left) onThisThread(job).then(resolve, reject);
  };

  const started = (): WorkerPort | null => {
    if (worker !== undefined) return worker;
    worker = start();
    if (!worker) onFallback("the request file worker could not start");
    worker?.addEventListener("message", ({ data }) => {
      const entry = waiting.get(data?.job);
      if (!entry || typeof data.text !== "string") return;
      waiting.delete(data.job);
      entry.resolve(data.text);
    });
    worker?.addEventListener("error", giveUp);
    return worker;
  };

  return (requestText, id) => {
    const job: RequestFileJob = { job: nextJob++, requestText, id };
    const port = started();
    if (!port) return onThisThread(job);
    return new Promise<string>((resolve, reject) => {
      waiting.set(job.job, { job, resolve, reject });
      port.postMessage(job);
    });
  };
}
