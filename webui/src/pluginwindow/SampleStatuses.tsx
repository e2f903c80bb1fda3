import { useEffect, useMemo, useState } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import type { PushDispatcher } from "../bridge/pushes";
import type { Insert } from "../mixer/inserts/insertModel";
import { badgeText, sampleChoicesOf, StatusFeed, withStatus, type ContentStatus } from "../instruments/sampleContent";

/** A sample player's choices in its editor window, each with where its content stands: asked
    once per set of choices, then kept up to date by "sampleContentStatus". Installing is for
    the main window, so a missing one says so. */
export function SampleStatuses({ bridge, pushes, insert, name }: { bridge: BridgeClient; pushes: PushDispatcher; insert: Insert; name: string }) {
  const choices = useMemo(() => sampleChoicesOf(insert), [insert]);
  const [statuses, setStatuses] = useState<ReadonlyMap<string, ContentStatus>>(new Map());
  const ids = choices.map((c) => c.contentId).filter((id) => id !== "");
  const key = ids.join("\n");

  useEffect(() => {
    const feed = new StatusFeed((status) => setStatuses((old) => withStatus(old, status)));
    const stop = pushes.on("sampleContentStatus", (data) => feed.pushed(data));
    const mark = feed.mark();
    if (ids.length > 0)
      bridge.call<unknown>("instruments.contentStatus", { ids }).then(
        (reply) => Array.isArray(reply) && reply.forEach((data) => feed.answered(mark, data)),
        () => undefined,
      );
    return stop;
  }, [bridge, pushes, key]);

  if (choices.length === 0) return null;
  return (
    <ul class="sample-choices" aria-label={`Sample content of ${name}`}>
      {choices.map((c) => {
        const label = `${c.label} of ${name}`;
        const status = statuses.get(c.contentId);
        return (
          <li key={c.label} class="sample-choice">
            <span>
              {c.label}: {c.value === "" ? "Empty" : c.value}
            </span>
            <span class={`badge state-${status?.state ?? "unknown"}`} role="status" aria-label={`Status of ${label}`}>
              {c.value === "" ? "Empty" : badgeText(status, true)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
