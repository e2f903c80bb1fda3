import { useEffect, useMemo, useState } from "preact/hooks";
import type { Diagnostics } from "./diagnosticsState";
import { printable } from "./reportFields";
import { filterLines, traceLines, TRACE_ROW_PX, visibleRows } from "./traceLog";

const FILES = { current: "native-trace.log", previous: "native-trace.last-run.log" } as const;

/** The native trace log of this run or the last, read-only, filtered as the user types. */
export function TraceLogTab({ diagnostics }: { diagnostics: Diagnostics }) {
  const [which, setWhich] = useState<keyof typeof FILES>("current");
  const [lines, setLines] = useState<string[] | null>(null);
  const [filter, setFilter] = useState("");
  const [scroll, setScroll] = useState({ top: 0, height: 400 });
  const [copied, setCopied] = useState("");

  useEffect(() => {
    setLines(null);
    void (async () => {
      const read = await diagnostics.online.api.files.readFile(`${await diagnostics.diagnosticsFolder()}/${FILES[which]}`).catch(() => null);
      setLines(read?.success && typeof read.contents === "string" ? traceLines(printable(read.contents)) : []);
    })();
  }, [which]);

  const shown = useMemo(() => filterLines(lines ?? [], filter), [lines, filter]);
  const { first, last } = visibleRows(shown.length, scroll.top, scroll.height);

  const copy = async () => {
    const text = shown.join("\n");
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const area = document.createElement("textarea");
      area.value = text;
      document.body.appendChild(area);
      area.select();
      document.execCommand("copy");
      area.remove();
    }
    setCopied(`Copied ${shown.length} lines`);
  };

  return (
    <div class="trace-tab">
      <div class="trace-head">
        <div role="radiogroup" aria-label="Which run">
          {(["current", "previous"] as const).map((key) => (
            <label>
              <input type="radio" name="trace-run" checked={which === key} onChange={() => setWhich(key)} />
              {key === "current" ? "This run" : "Last run"}
            </label>
          ))}
        </div>
        <input type="search" role="searchbox" aria-label="Filter trace log" placeholder="Filter" value={filter} onInput={(e) => setFilter((e.currentTarget as HTMLInputElement).value)} />
        <button type="button" onClick={() => void copy()}>
          Copy
        </button>
        <span role="status" class="muted">
          {lines === null ? "Reading…" : `${shown.length} of ${lines.length} lines`} {copied}
        </span>
      </div>
      <div
        class="trace-view"
        role="log"
        aria-label="Trace log"
        tabIndex={0}
        ref={(element) => {
          if (element && element.clientHeight !== scroll.height) setScroll({ top: element.scrollTop, height: element.clientHeight });
        }}
        onScroll={(event) => {
          const element = event.currentTarget as HTMLDivElement;
          setScroll({ top: element.scrollTop, height: element.clientHeight });
        }}
      >
        <div style={{ height: `${shown.length * TRACE_ROW_PX}px`, position: "relative" }}>
          {shown.slice(first, last).map((line, i) => (
            <div key={first + i} class="trace-line" style={{ top: `${(first + i) * TRACE_ROW_PX}px` }}>
              {line}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
