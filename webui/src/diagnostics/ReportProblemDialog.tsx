import { useState } from "preact/hooks";
import type { Diagnostics } from "./diagnosticsState";

/** Help › Report a Problem…: the user's own words become a report, shown before it is sent. */
export function ReportProblemDialog({ diagnostics }: { diagnostics: Diagnostics }) {
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const close = () => (diagnostics.problemDialog.value = false);

  const submit = async () => {
    if (text.trim() === "") return;
    try {
      await diagnostics.reportProblem(text.trim().slice(0, 4000));
      close();
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
    }
  };

  return (
    <div class="modal-backdrop">
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="report-problem-title"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
        onKeyDown={(event) => event.key === "Escape" && close()}
      >
        <h2 id="report-problem-title">Report a Problem</h2>
        <label>
          <span>What went wrong?</span>
          <textarea aria-label="What went wrong" rows={5} value={text} onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)} />
        </label>
        <p class="field-problem" role="alert">
          {problem ?? ""}
        </p>
        <div class="dialog-buttons">
          <button type="button" onClick={close}>
            Cancel
          </button>
          <button type="submit" class="primary" aria-disabled={text.trim() === ""}>
            Continue
          </button>
        </div>
      </form>
    </div>
  );
}
