import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { latestSender } from "../mixer/latestSender";
import type { Insert } from "../mixer/inserts/insertModel";
import { InsertsState, messageOf } from "../mixer/inserts/insertsState";
import { snapToStep, type ParameterDescriptor } from "./controls/parameterValues";

/** The shortest gap between two values of one control sent while it is dragged. */
export const DRAG_SEND_INTERVAL_MS = 30;

/** An insert's value of a parameter as a number (the list may carry text or a switch as a boolean); the default when missing. */
export function numericValue(parameters: Record<string, number | string | boolean>, p: ParameterDescriptor): number {
  const value = parameters[p.id];
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return p.default;
}

/** Whether a reported value is the one a control sent (as the native side stores it, in single precision). */
function sameValue(reported: unknown, sent: number): boolean {
  return typeof reported === "number" && Math.abs(reported - sent) <= 1e-5 * Math.max(1, Math.abs(sent));
}

/** What a built-in plug-in's editor shows and sends. Values come from the insert list; an
    edit goes out as the newest value of a drag (one request in flight, at least 30 ms
    apart, the last value always sent; one undo step a drag), and a control shows what it
    sent until the list reports the insert again, when the native value wins. */
export function useParameterEdits(insert: Insert, parameters: ParameterDescriptor[], inserts: InsertsState) {
  const [problem, setProblem] = useState<string | null>(null);
  const [sent, setSent] = useState<Record<string, number>>({});
  const senders = useRef(new Map<string, (value: number) => Promise<void>>());
  const busy = useRef(new Map<string, number>());
  // The senders outlive renders: they read the insert as the list shows it now, so an edit's
  // undo step goes back to the value before it.
  const current = useRef(insert);
  current.current = insert;

  // A report of the insert replaces what a control showed of its own once it agrees with
  // it, or once no request of that control is on its way (then the report is the answer).
  useEffect(
    () =>
      setSent((current) => {
        const kept = Object.entries(current).filter(([id, value]) => (busy.current.get(id) ?? 0) > 0 && !sameValue(insert.parameters[id], value));
        return kept.length === Object.keys(current).length ? current : Object.fromEntries(kept);
      }),
    [insert.parameters],
  );
  useEffect(() => {
    senders.current.clear();
    setSent({});
  }, [insert.id]);

  const change = (action: () => Promise<unknown>) => {
    setProblem(null);
    return action().catch((error) => setProblem(messageOf(error)));
  };

  const senderOf = (id: string) => {
    let send = senders.current.get(id);
    if (!send) {
      let lastSentAt = -Infinity;
      send = latestSender(async (value: number) => {
        // Busy from the moment the value is taken, so a report of an older value that comes
        // during the wait does not put the control back.
        busy.current.set(id, (busy.current.get(id) ?? 0) + 1);
        const wait = lastSentAt + DRAG_SEND_INTERVAL_MS - performance.now();
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        lastSentAt = performance.now();
        setProblem(null);
        return inserts.steps
          .setParameter(current.current, id, value)
          .catch((error) => {
            // A refused value is not shown as if it held.
            setProblem(messageOf(error));
            setSent(({ [id]: _, ...others }) => others);
          })
          .finally(() => busy.current.set(id, (busy.current.get(id) ?? 1) - 1));
      });
      senders.current.set(id, send);
    }
    return send;
  };

  const values = useMemo(() => {
    const all: Record<string, number> = {};
    for (const p of parameters) all[p.id] = sent[p.id] ?? numericValue(insert.parameters, p);
    return all;
  }, [parameters, insert.parameters, sent]);

  /** Sets one control's value as it stands. */
  const setValue = (id: string, value: number) => {
    setSent((current) => ({ ...current, [id]: value }));
    void senderOf(id)(value);
  };

  /** Sets parameters from a display (a dragged handle sets two at once), on their steps. */
  const setValues = (changes: Record<string, number>) => {
    const next: Record<string, number> = {};
    for (const [id, value] of Object.entries(changes)) {
      const parameter = parameters.find((p) => p.id === id);
      if (parameter && Number.isFinite(value)) next[id] = snapToStep(parameter, value);
    }
    setSent((current) => ({ ...current, ...next }));
    for (const [id, value] of Object.entries(next)) void senderOf(id)(value);
  };

  const automated = new Set(insert.automationEnabledParams);
  const setAutomated = (id: string, on: boolean) => {
    const next = new Set(automated);
    if (on) next.add(id);
    else next.delete(id);
    void change(() => inserts.api.setAutomationEnabledParams(insert.id, [...next]));
  };

  return { values, setValue, setValues, problem, change, automated, setAutomated };
}
