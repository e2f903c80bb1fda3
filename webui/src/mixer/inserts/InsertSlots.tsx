import { useRef, useState } from "preact/hooks";
import type { AppContext } from "../../app/context";
import { capturePointer } from "../../arrange/pointer";
import { dropAction, DropAction, gapAt, keyboardMove } from "./insertDrag";
import { Insert, insertsOfTrack, lowestFreeSlot, MAX_INSERTS, unavailableWords } from "./insertModel";
import { InsertsState, messageOf } from "./insertsState";
import { tooltip } from "../../ui/Tooltip";

/** Where a dragged insert would land. */
interface DropTarget {
  trackId: string;
  gap: number;
}

/** The insert slots of one mixer strip: its inserts in slot order, each with its name
    (which opens the parameter panel), a bypass switch and a menu; inserts being created;
    and "Add insert", which opens the plug-in browser for the lowest free slot. Rows are
    dragged within the strip or onto another strip, or moved with Alt+Up and Alt+Down. */
export function InsertSlots({ trackId, trackName, inserts, context }: { trackId: string; trackName: string; inserts: InsertsState; context: AppContext }) {
  const rows = insertsOfTrack(inserts.list.value, trackId);
  const creating = inserts.pending.value.filter((p) => p.trackId === trackId);
  const failure = inserts.failures.value[trackId];
  const [refusal, setRefusal] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<DropTarget | null>(null);
  const free = rows.length + creating.length < MAX_INSERTS ? lowestFreeSlot(rows) : null;

  const run = (action: DropAction) => {
    if (action.kind === "none") return;
    setRefusal(null);
    inserts.apply(action).catch((error) => setRefusal(messageOf(error)));
  };

  return (
    <div class="inserts" data-insert-strip={trackId}>
      <ul class="insert-list" role="list" aria-label={`Inserts of ${trackName}`}>
        {rows.map((row, index) => (
          <InsertRow
            key={row.id}
            row={row}
            rows={rows}
            index={index}
            trackName={trackName}
            inserts={inserts}
            context={context}
            dropBefore={dropTarget?.trackId === trackId && dropTarget.gap === index}
            onDropTarget={setDropTarget}
            onAction={run}
            onRefusal={setRefusal}
          />
        ))}
        {dropTarget?.trackId === trackId && dropTarget.gap === rows.length && <li class="drop-indicator" aria-hidden="true" />}
        {creating.map((c) => (
          <li key={c.insertId} class="insert-row loading" role="listitem" aria-label={`Loading ${c.name} on ${trackName}`}>
            Loading {c.name}…
          </li>
        ))}
      </ul>
      {free !== null && (
        <button
          type="button"
          class="add-insert"
          aria-label={`Add insert to ${trackName}`}
          onClick={() => (inserts.browser.value = { trackId, trackName, slotIndex: free })}
        >
          + Insert
        </button>
      )}
      {failure && (
        <div class="insert-failure" role="alert">
          <p>{failure.message}</p>
          {failure.attempts.length > 0 && (
            <details>
              <summary>What was tried</summary>
              <ul>
                {failure.attempts.map((attempt) => (
                  <li key={attempt}>{attempt}</li>
                ))}
              </ul>
            </details>
          )}
          <button type="button" aria-label={`Dismiss the insert message of ${trackName}`} onClick={() => inserts.dismissFailure(trackId)}>
            OK
          </button>
        </div>
      )}
      {refusal && (
        <p class="error" role="alert">
          {refusal}
        </p>
      )}
    </div>
  );
}

function InsertRow(props: {
  row: Insert;
  rows: Insert[];
  index: number;
  trackName: string;
  inserts: InsertsState;
  context: AppContext;
  dropBefore: boolean;
  onDropTarget: (target: DropTarget | null) => void;
  onAction: (action: DropAction) => void;
  onRefusal: (message: string | null) => void;
}) {
  const { row, rows, trackName, inserts } = props;
  const name = row.pluginName;
  const [menuOpen, setMenuOpen] = useState(false);
  const [choosingSlot, setChoosingSlot] = useState(false);
  const [noEditor, setNoEditor] = useState(false);
  const drag = useRef<{ x: number; y: number; moved: boolean } | null>(null);
  const inactive = row.unavailable !== null;

  const targetAt = (x: number, y: number): DropTarget | null => {
    const strip = document
      .elementsFromPoint(x, y)
      .map((el) => el.closest<HTMLElement>("[data-insert-strip]"))
      .find((el): el is HTMLElement => el !== null);
    if (!strip) return null;
    const middles = [...strip.querySelectorAll<HTMLElement>("[data-insert-row]")].map((el) => {
      const box = el.getBoundingClientRect();
      return box.top + box.height / 2;
    });
    return { trackId: strip.dataset.insertStrip ?? "", gap: gapAt(y, middles) };
  };

  const actionFor = (target: DropTarget) => {
    const targetRows = insertsOfTrack(inserts.list.value, target.trackId);
    return dropAction(row, target.trackId, targetRows, target.gap);
  };

  const change = (action: () => Promise<unknown>) => {
    props.onRefusal(null);
    action().catch((error) => props.onRefusal(messageOf(error)));
  };

  const openEditor = () => {
    setNoEditor(false);
    change(async () => {
      const answer = await inserts.api.openEditor(row.id);
      if (answer?.opened !== true) setNoEditor(true);
    });
  };

  return (
    <>
      {props.dropBefore && <li class="drop-indicator" aria-hidden="true" />}
      <li
        class={`insert-row ${row.bypassed ? "bypassed" : ""} ${inactive ? "inactive" : ""}`}
        role="listitem"
        aria-label={`${name} in slot ${row.slotIndex + 1} of ${trackName}`}
        tabIndex={0}
        data-insert-row={row.id}
        {...tooltip(inactive ? `${name}: ${unavailableWords(row.unavailable!)}` : name)}
        onKeyDown={(event) => {
          if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
          event.preventDefault();
          props.onAction(keyboardMove(rows, row.id, event.key === "ArrowUp" ? -1 : 1));
        }}
        onPointerDown={(event) => {
          if ((event.target as HTMLElement).closest("button, select, input")) return;
          drag.current = { x: event.clientX, y: event.clientY, moved: false };
          capturePointer(event);
        }}
        onPointerMove={(event) => {
          const d = drag.current;
          if (!d) return;
          if (!d.moved && Math.hypot(event.clientX - d.x, event.clientY - d.y) < 4) return;
          d.moved = true;
          props.onDropTarget(targetAt(event.clientX, event.clientY));
        }}
        onPointerUp={(event) => {
          const d = drag.current;
          drag.current = null;
          props.onDropTarget(null);
          if (!d?.moved) return;
          const target = targetAt(event.clientX, event.clientY);
          if (target) props.onAction(actionFor(target));
        }}
        onPointerCancel={() => {
          drag.current = null;
          props.onDropTarget(null);
        }}
      >
        <button
          type="button"
          class="insert-name"
          aria-label={`${name} on ${trackName}`}
          disabled={inactive}
          onClick={() => (inserts.panel.value = row.id)}
          onDblClick={openEditor}
        >
          {name}
        </button>
        <button type="button" class="insert-edit" aria-label={`Edit ${name} on ${trackName}`} {...tooltip("Open the editor window")} onClick={openEditor}>
          Edit
        </button>
        {inactive && <span class="insert-reason">{unavailableWords(row.unavailable!)}</span>}
        {noEditor && (
          <p class="insert-no-editor" role="status">
            This insert has no editor to open.
          </p>
        )}
        <button
          type="button"
          class={`insert-bypass ${row.bypassed ? "active" : ""}`}
          aria-label={`Bypass ${name} on ${trackName}`}
          aria-pressed={row.bypassed}
          {...tooltip(row.bypassed ? "Bypassed" : "Active")}
          onClick={() => change(() => inserts.steps.setBypass(row, !row.bypassed))}
        >
          ⏻
        </button>
        <button
          type="button"
          class="insert-more"
          aria-label={`Actions of ${name} on ${trackName}`}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          ⋯
        </button>
        {menuOpen && (
          <div class="insert-menu" role="menu" aria-label={`Actions of ${name} on ${trackName}`} onKeyDown={(event) => event.key === "Escape" && setMenuOpen(false)}>
            <button
              type="button"
              role="menuitem"
              aria-label={`Remove ${name} from ${trackName}`}
              onClick={() => {
                setMenuOpen(false);
                change(() => inserts.remove(row));
              }}
            >
              Remove
            </button>
            {row.supportsKeyInput && (
              <button
                type="button"
                role="menuitem"
                aria-label={`Key input of ${name} on ${trackName}…`}
                onClick={() => {
                  setMenuOpen(false);
                  inserts.panel.value = row.id;
                }}
              >
                Key input…
              </button>
            )}
            <button
              type="button"
              role="menuitem"
              aria-label={`Move ${name} on ${trackName} to slot…`}
              onClick={() => {
                setMenuOpen(false);
                setChoosingSlot(true);
              }}
            >
              Move to slot…
            </button>
          </div>
        )}
        {choosingSlot && (
          <select
            aria-label={`Slot of ${name} on ${trackName}`}
            value={String(row.slotIndex)}
            ref={(select) => select?.focus()}
            onChange={(event) => {
              setChoosingSlot(false);
              props.onAction({ kind: "move", insertId: row.id, newSlotIndex: Number((event.currentTarget as HTMLSelectElement).value) });
            }}
            onBlur={() => setChoosingSlot(false)}
          >
            {Array.from({ length: MAX_INSERTS }, (_, slot) => (
              <option key={slot} value={String(slot)}>
                Slot {slot + 1}
              </option>
            ))}
          </select>
        )}
      </li>
    </>
  );
}
