import { describe, expect, it } from "vitest";
import { requestFileWriteText } from "./requestFileWrite";
import { requestFileWriter, type RequestFileJob, type RequestFileReply, type WorkerPort } from "./requestFileWriter";
import { sha256Hex } from "./sha256";

/** A worker that answers each job as the real one does, when told to. */
function fakeWorker() {
  const jobs: RequestFileJob[] = [];
  const listeners: { message: ((event: MessageEvent<RequestFileReply>) => void)[]; error: (() => void)[] } = { message: [], error: [] };
  let terminated = false;
  const port: WorkerPort = {
    postMessage: (job) => void jobs.push(job),
    addEventListener: (type: "message" | "error", listener: never) => void listeners[type].push(listener),
    terminate: () => void (terminated = true),
  };
  return {
    port,
    jobs,
    answer(job: RequestFileJob) {
      for (const l of listeners.message) l({ data: { job: job.job, text: requestFileWriteText(job.requestText, job.id) } } as MessageEvent<RequestFileReply>);
    },
    fail: () => listeners.error.forEach((l) => (l as (event: { message?: string }) => void)({ message: "SyntaxError" })),
    get terminated() {
      return terminated;
    },
  };
}

const lane = (n: number) => JSON.stringify({ method: "automation.setLane", id: String(n), params: { lane: { id: "lane-1", points: [{ position: { millis: n }, value: -6 }] } } });

describe("request file writes", () => {
  it("carry the text and its SHA-256, the method first as the native side's bulk budget reads it", () => {
    const text = requestFileWriteText(lane(1), "7");
    expect(text.startsWith('{"method":"bridge.writeRequestResource","id":"7"')).toBe(true);
    const { params } = JSON.parse(text);
    expect(params.contents).toBe(lane(1));
    expect(params.sha256).toBe(sha256Hex(new TextEncoder().encode(lane(1))));
  });

  it("are made in the worker and answered in the order given, whatever order the replies take", async () => {
    const worker = fakeWorker();
    const write = requestFileWriter(() => worker.port);
    const first = write(lane(1), "1");
    const second = write(lane(2), "2");
    expect(worker.jobs.map((j) => j.id)).toEqual(["1", "2"]);
    worker.answer(worker.jobs[1]);
    worker.answer(worker.jobs[0]);
    expect(await first).toBe(requestFileWriteText(lane(1), "1"));
    expect(await second).toBe(requestFileWriteText(lane(2), "2"));
  });

  it("fall back to the page's thread when the worker cannot start or fails, the waiting jobs included", async () => {
    const said: string[] = [];
    expect(await requestFileWriter(() => null, (reason) => said.push(reason))(lane(1), "1")).toBe(requestFileWriteText(lane(1), "1"));

    let starts = 0;
    const worker = fakeWorker();
    const write = requestFileWriter(() => (++starts, worker.port), (reason) => said.push(reason));
    const waiting = write(lane(1), "1");
    worker.fail();
    expect(worker.terminated).toBe(true);
    expect(await waiting).toBe(requestFileWriteText(lane(1), "1"));
    expect(await write(lane(2), "2")).toBe(requestFileWriteText(lane(2), "2"));
    expect(worker.jobs).toHaveLength(1);
    expect(starts).toBe(1);
    expect(said).toEqual(["the request file worker could not start", "the request file worker failed: SyntaxError"]);
  });
});
