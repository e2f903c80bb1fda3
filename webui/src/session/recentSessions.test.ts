import { expect, it } from "vitest";
import { apiOverUntypedCall } from "../bridge/untypedCall";
import { listRecentSessions } from "./recentSessions";

const SESSIONS = "/home/u/Documents/Quillmoor Pro/Sessions";
const entry = (name: string, path: string, isDirectory: boolean, lastModified = 0) => ({ name, path, isFile: !isDirectory, isDirectory, size: 1, lastModified });

it("lists the session documents of the sessions folder and its folders, newest first", async () => {
  const listings: Record<string, unknown> = {
    [SESSIONS]: [
      entry("demo", `${SESSIONS}/demo`, true),
      entry("song", `${SESSIONS}/song`, true),
      entry("loose.qms", `${SESSIONS}/loose.qms`, false, 50),
      entry("notes.txt", `${SESSIONS}/notes.txt`, false, 999),
    ],
    [`${SESSIONS}/demo`]: [entry("demo.qms", `${SESSIONS}/demo/demo.qms`, false, 100), entry("audio", `${SESSIONS}/demo/audio`, true, 500)],
    [`${SESSIONS}/song`]: { error: { code: "IO", message: "Permission denied" } },
  };
  const call = async (method: string, params: Record<string, unknown> = {}) => {
    if (method === "fs.getSessionsDir") return { path: SESSIONS };
    if (method === "fs.listDir") return listings[String(params.path)] ?? [];
    throw new Error(method);
  };
  expect(await listRecentSessions(apiOverUntypedCall(call).fs)).toEqual([
    { name: "demo", path: `${SESSIONS}/demo/demo.qms`, lastModified: 100 },
    { name: "loose", path: `${SESSIONS}/loose.qms`, lastModified: 50 },
  ]);
});
