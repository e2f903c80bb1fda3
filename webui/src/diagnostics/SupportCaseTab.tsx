import { useEffect, useState } from "preact/hooks";
import { parseTransferProgress, type TransferResult } from "../bridge/onlineApi";
import type { AppContext } from "../app/context";
import type { SessionState } from "../session/sessionState";
import type { Diagnostics } from "./diagnosticsState";
import { CASE_MAX_BYTES, isValidCaseId, megabytes, parsePreparedCase, requestUploadUrls, tooLargeText, type CaseFile } from "./supportCase";
import { tooltip } from "../ui/Tooltip";

type Step =
  | { kind: "idle" }
  | { kind: "preparing" }
  | { kind: "prepared"; files: CaseFile[] }
  | { kind: "uploading"; files: CaseFile[]; progress: Record<string, number> }
  | { kind: "done"; text: string; files: CaseFile[] };

export interface CaseDeps {
  context: AppContext;
  session: SessionState;
  save: () => Promise<unknown>;
}

let caseSessionId = "";
function sessionIdOfThisRun(): string {
  if (!caseSessionId) caseSessionId = `run-${Date.now().toString(36)}-${Math.floor(Math.random() * 1e9).toString(36)}`;
  return caseSessionId;
}

/** A support case: the open session packed with this run's breadcrumbs, uploaded to the
    addresses the support service hands out for the case. */
export function SupportCaseTab({ diagnostics, deps }: { diagnostics: Diagnostics; deps: CaseDeps }) {
  const [caseId, setCaseId] = useState("");
  const [step, setStep] = useState<Step>({ kind: "idle" });
  const [problem, setProblem] = useState<string | null>(null);
  const [inside, setInside] = useState<string | null>(null);
  const [sessionBytes, setSessionBytes] = useState<number | null>(null);
  const path = deps.session.path.value;
  const unsaved = path === null || deps.session.edited.value;
  const address = diagnostics.online.addresses.value.supportCaseUrl;
  const idProblem = caseId !== "" && !isValidCaseId(caseId) ? "A case ID is 1 to 128 letters, digits, “_” or “-”." : null;

  useEffect(() => {
    setSessionBytes(null);
    if (!path) return;
    const folder = path.slice(0, path.lastIndexOf("/")) || "/";
    void diagnostics.online.api.files.listDir(folder).then((entries) => setSessionBytes(entries.find((e) => e.path === path || `${folder}/${e.name}` === path)?.size ?? null), () => {});
  }, [path, deps.session.edited.value]);

  // Upload progress arrives as pushes, by progress id.
  useEffect(
    () =>
      deps.context.pushes.on("transferProgress", (data) => {
        const progress = parseTransferProgress(data);
        if (!progress) return;
        setStep((current) =>
          current.kind === "uploading" && progress.progressId in current.progress
            ? { ...current, progress: { ...current.progress, [progress.progressId]: progress.bytesMoved } }
            : current,
        );
      }),
    [],
  );

  const discard = async (files: CaseFile[]) => {
    await diagnostics.call("diagnostics.discardCaseUpload", { paths: files.map((f) => f.path) }).catch(() => {});
  };

  const prepare = async () => {
    if (!isValidCaseId(caseId) || !path || unsaved) return;
    setProblem(null);
    setInside(null);
    setStep({ kind: "preparing" });
    const prepared = parsePreparedCase(
      await diagnostics.call("diagnostics.prepareCaseUpload", { caseId, sessionId: sessionIdOfThisRun(), projectPath: path, maxBytes: CASE_MAX_BYTES }).catch((error: unknown) => ({ status: "error", error: String(error) })),
    );
    if (prepared.status === "too_large") {
      setProblem(tooLargeText(prepared.qmsBytes));
      setStep({ kind: "idle" });
    } else if (prepared.status === "error") {
      setProblem(`The case could not be packed (${prepared.error}).`);
      setStep({ kind: "idle" });
    } else {
      const name = (p: string) => p.slice(p.lastIndexOf("/") + 1);
      setStep({
        kind: "prepared",
        files: [
          { name: name(prepared.qmsPath), bytes: prepared.qmsBytes, path: prepared.qmsPath },
          { name: name(prepared.breadcrumbsPath), bytes: prepared.breadcrumbsBytes, path: prepared.breadcrumbsPath },
        ],
      });
    }
  };

  const upload = async (files: CaseFile[]) => {
    if (!address) return;
    setProblem(null);
    const ids = files.map((_, i) => `case-${Date.now().toString(36)}-${i}`);
    setStep({ kind: "uploading", files, progress: Object.fromEntries(ids.map((id) => [id, 0])) });
    try {
      const urls = await requestUploadUrls(address, caseId, sessionIdOfThisRun(), files, async (url, body) => {
        const response = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body });
        return { status: response.status, json: await response.json().catch(() => null) };
      });
      for (const [i, file] of files.entries()) {
        const result = await diagnostics.call<TransferResult>("fs.uploadFile", {
          localPath: file.path,
          url: urls.get(file.name),
          contentType: file.name.endsWith(".gz") ? "application/gzip" : "application/json",
          progressId: ids[i],
        });
        if (!result.success) throw new Error(result.reason === "cancelled" ? "The upload was cancelled." : `The upload of ${file.name} failed${result.error ? `: ${result.error}` : ""}.`);
        setStep((current) => (current.kind === "uploading" ? { ...current, progress: { ...current.progress, [ids[i]]: file.bytes } } : current));
      }
      setStep({ kind: "done", text: `Case ${caseId} was sent.`, files });
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
      setStep({ kind: "idle" });
    } finally {
      await discard(files);
    }
  };

  const cancel = async () => {
    if (step.kind !== "uploading") return;
    for (const id of Object.keys(step.progress)) await diagnostics.call("fs.cancelTransfer", { progressId: id }).catch(() => {});
  };

  const files = step.kind === "prepared" || step.kind === "uploading" || step.kind === "done" ? step.files : [];

  return (
    <div class="case-tab">
      <label class="field">
        <span>Case ID</span>
        <input
          aria-label="Case ID"
          value={caseId}
          spellcheck={false}
          aria-invalid={idProblem ? true : undefined}
          onInput={(e) => setCaseId((e.currentTarget as HTMLInputElement).value)}
        />
        <span class="field-problem" role="alert">
          {idProblem ?? ""}
        </span>
      </label>
      <div class="field">
        <span>Session</span>
        {path && !unsaved ? (
          <output aria-label="Session file">
            {path.slice(path.lastIndexOf("/") + 1)}
            {sessionBytes !== null ? ` (${megabytes(sessionBytes)})` : ""}
          </output>
        ) : (
          <span>
            Save the session first{" "}
            <button type="button" onClick={() => void deps.save()}>
              Save
            </button>
          </span>
        )}
      </div>
      {!address && <p class="muted">No support address is set: enter one in Help › Online Services….</p>}
      <div class="dialog-buttons case-buttons">
        <button type="button" aria-disabled={!isValidCaseId(caseId) || unsaved || step.kind === "preparing" || step.kind === "uploading"} onClick={() => void prepare()}>
          Prepare
        </button>
      </div>
      {files.length > 0 && (
        <ul class="case-files" aria-label="Files of the case">
          {files.map((file, i) => {
            const id = step.kind === "uploading" ? Object.keys(step.progress)[i] : "";
            const moved = step.kind === "uploading" ? step.progress[id] ?? 0 : file.bytes;
            return (
              <li>
                {file.name} ({megabytes(file.bytes)})
                {(step.kind === "uploading" || step.kind === "done") && <progress aria-label={`Uploading ${file.name}`} max={Math.max(1, file.bytes)} value={Math.min(moved, file.bytes)} />}
              </li>
            );
          })}
        </ul>
      )}
      {step.kind === "prepared" && (
        <div class="dialog-buttons case-buttons">
          <button
            type="button"
            onClick={() =>
              void diagnostics.online.api.files.readFile(files[1].path).then((read) => setInside(read.success && typeof read.contents === "string" ? read.contents : "(unreadable)"), () => setInside("(unreadable)"))
            }
          >
            Show what's inside
          </button>
          <button type="button" onClick={() => void diagnostics.call("fs.revealInFinder", { path: files[0].path })}>
            Show in folder
          </button>
          <button type="button" class="primary" aria-disabled={!address} {...tooltip(address ? undefined : "No support address is set")} onClick={() => address && void upload(files)}>
            Upload
          </button>
          <button
            type="button"
            onClick={() => {
              void discard(files);
              setStep({ kind: "idle" });
              setInside(null);
            }}
          >
            Discard
          </button>
        </div>
      )}
      {step.kind === "uploading" && (
        <button type="button" onClick={() => void cancel()}>
          Cancel
        </button>
      )}
      {inside !== null && <textarea readOnly aria-label="What the case holds" class="case-inside" value={inside} rows={8} />}
      <p role="status">{step.kind === "done" ? step.text : step.kind === "preparing" ? "Packing the session…" : ""}</p>
      {problem && (
        <p class="field-problem" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}
