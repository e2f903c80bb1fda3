import { useMemo, useRef, useState } from "preact/hooks";
import type { AppContext } from "../../app/context";
import type { SendJson } from "../../bridge/families/sends";
import { SENDS, TRACKS } from "../../state/sessionScope";
import { Dialog } from "../../ui/Dialog";
import { PopupMenu } from "../../ui/PopupMenu";
import { tooltip } from "../../ui/Tooltip";
import { stepSink, type ControlSink } from "../controlSink";
import type { LaneTarget } from "../../bridge/families/automation";
import { sendTargetOf } from "../../automation/targets";
import { writePassesOf } from "../../automation/writePasses";
import { dbOfPosition, formatDb, positionOfDb } from "../faderLaw";
import { PanControl } from "../controls";
import type { Strip } from "../strips";
import { sendDestinations, sendsOf } from "./sendRows";

/** A strip's sends: one row per send in slot order, and "Add send" (a bus, or a new bus
    made with the send in one step). Sends are dragged by their grip within the strip to
    reorder them, or onto another strip to move them there. */
export function SendsSection({ strip, strips, context }: { strip: Strip; strips: Strip[]; context: AppContext }) {
  const sends = sendsOf(strip.id, context.store.sends.value);
  const api = context.api.sends;
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [naming, setNaming] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const where = `sends:${strip.id}`;
  const error = context.store.lastError.value?.where === where ? context.store.lastError.value.message : null;
  const nameOf = (id: string) => strips.find((s) => s.id === id)?.name ?? "a bus";

  const addSend = (destination: Strip) =>
    context.edit(where, `Add send to ${destination.name}`, [SENDS], () =>
      api.create({ sourceTrackId: strip.id, destinationTrackId: destination.id, slotIndex: sends.length, levelDb: 0 }),
    );
  const addBusAndSend = (name: string) =>
    context.edit(where, `Add send to ${name}`, [TRACKS, SENDS], async () => {
      const bus = (await context.bridge.call("buses.create", { name })) as { id?: unknown };
      const busId = String(bus?.id ?? "");
      return api.create({ sourceTrackId: strip.id, destinationTrackId: busId, slotIndex: sends.length, levelDb: 0 });
    });

  return (
    <div class="sends" role="group" aria-label={`Sends of ${strip.name}`}>
      <ol class="send-rows">
        {sends.map((send, index) => (
          <SendRow key={send.id} send={send} index={index} count={sends.length} source={strip} destination={nameOf(String(send.destinationTrackId))} context={context} />
        ))}
      </ol>
      <button
        ref={addButton}
        type="button"
        class="add-send"
        aria-label={`Add send from ${strip.name}`}
        aria-haspopup="menu"
        aria-expanded={menuAt !== null}
        onClick={(event) => {
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setMenuAt({ x: box.left, y: box.bottom });
        }}
      >
        Add send
      </button>
      {menuAt && (
        <PopupMenu
          label={`Send destinations of ${strip.name}`}
          at={menuAt}
          returnFocus={addButton.current}
          onClose={() => setMenuAt(null)}
          items={[
            ...sendDestinations(strip, strips).map((bus) => ({ label: bus.name, run: () => addSend(bus) })),
            { label: "New bus…", run: () => setNaming(true), separator: true },
          ]}
        />
      )}
      {naming && <NewBusDialog strips={strips} onCancel={() => setNaming(false)} onCreate={(name) => (setNaming(false), void addBusAndSend(name))} />}
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function NewBusDialog({ strips, onCancel, onCreate }: { strips: Strip[]; onCancel: () => void; onCreate: (name: string) => void }) {
  const buses = strips.filter((s) => s.kind === "bus").length;
  const [name, setName] = useState(`Bus ${buses + 1}`);
  return (
    <Dialog title="New bus" onCancel={onCancel}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (name.trim()) onCreate(name.trim());
        }}
      >
        <label>
          Bus name
          <input aria-label="Bus name" value={name} onInput={(event) => setName((event.currentTarget as HTMLInputElement).value)} />
        </label>
        <p class="muted">The bus is made with the send to it; one undo takes both back.</p>
        <div class="dialog-buttons">
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={!name.trim()}>
            Create bus and send
          </button>
        </div>
      </form>
    </Dialog>
  );
}

/** One send: its bus, level on the fader law, one pan per source channel, pre/post,
    bypass and follow-main-pan switches, and delete. Refusals show on the row. */
function SendRow(props: { send: SendJson; index: number; count: number; source: Strip; destination: string; context: AppContext }) {
  const { send, index, count, source, destination, context } = props;
  const api = context.api.sends;
  const where = `send:${send.id}`;
  const error = context.store.lastError.value?.where === where ? context.store.lastError.value.message : null;
  const owner = `send from ${source.name} to ${destination}`;
  const change = (label: string, action: () => Promise<unknown>) => context.edit(where, label, [SENDS], action);
  const sinks = useMemo(() => {
    const made = new Map<string, ControlSink>();
    // During playback a send of a track in a writing mode writes its lane on the source track.
    return (key: string, target: LaneTarget, label: string, send: (value: number) => Promise<unknown>) => {
      let sink = made.get(key);
      // A blank lane keeps the send's value before the pass on both sides of it.
      const resting = () => {
        const now = context.store.sends.peek().find((s) => s.id === target.sendId);
        if (!now) return target.defaultValue;
        return target.parameterId === "level" ? now.levelDb : target.channelIndex === 1 ? now.channelPans[1] ?? now.pan : now.channelPans[0] ?? now.pan;
      };
      if (!sink) made.set(key, (sink = writePassesOf(context).sink(source.id, target, stepSink(context, where, label, [SENDS], send), resting)));
      return sink;
    };
  }, [context, where, source.id]);
  const levelSink = sinks("level", sendTargetOf("level", send.id, 0), "Change send level", (db) => api.setLevel(send.id, db));
  const pans = source.channelCount >= 2 ? send.channelPans.slice(0, 2) : [send.pan];
  const [dragging, setDragging] = useState(false);

  const moveTo = (slot: number) => change("Move send", () => api.move(send.id, slot));
  const drop = (event: PointerEvent) => {
    const target = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>("[data-strip-id]");
    const stripId = target?.dataset.stripId;
    if (!stripId) return;
    if (stripId !== source.id) {
      void change("Move send to another track", () => api.transfer(send.id, stripId, 0));
      return;
    }
    const rows = [...(target!.querySelectorAll<HTMLElement>(".send-row"))];
    const slot = rows.findIndex((row) => event.clientY < row.getBoundingClientRect().bottom);
    const next = slot < 0 ? count - 1 : slot;
    if (next !== index) void moveTo(next);
  };

  return (
    <li class={`send-row ${send.bypassed ? "bypassed" : ""} ${dragging ? "dragging" : ""}`} aria-label={`Send to ${destination}`}>
      <div class="send-head">
        <button
          type="button"
          class="grip"
          aria-label={`Move ${owner}`}
          aria-keyshortcuts="Alt+ArrowUp Alt+ArrowDown"
          {...tooltip("Drag to reorder, or onto another strip to move it there (Alt+Up/Down)")}
          onPointerDown={(event) => {
            (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
            setDragging(true);
          }}
          onPointerUp={(event) => {
            if (!dragging) return;
            setDragging(false);
            drop(event);
          }}
          onKeyDown={(event) => {
            const step = event.key === "ArrowUp" ? -1 : event.key === "ArrowDown" ? 1 : 0;
            if (!event.altKey || step === 0) return;
            event.preventDefault();
            if (index + step >= 0 && index + step < count) void moveTo(index + step);
          }}
        >
          ⋮⋮
        </button>
        <span class="send-destination">{destination}</span>
        <button type="button" class="send-delete" aria-label={`Delete ${owner}`} {...tooltip("Delete this send")} onClick={() => change("Delete send", () => api.delete(send.id))}>
          ✕
        </button>
      </div>
      <SendLevel label={`Level of ${owner}`} levelDb={send.levelDb} sink={levelSink} />
      {pans.map((pan, channel) => (
        <PanControl
          key={channel}
          label={pans.length === 1 ? `Pan of ${owner}` : `${channel === 0 ? "Left" : "Right"} pan of ${owner}`}
          value={pan}
          centre={pans.length === 1 ? 0 : channel === 0 ? -1 : 1}
          sink={sinks(`pan ${channel}`, sendTargetOf("pan", send.id, channel), "Change send pan", (value) => api.setPan(send.id, pans.length === 1 ? -1 : channel, value))}
        />
      ))}
      <div class="send-switches">
        <button
          type="button"
          class={`toggle ${send.preFader ? "active" : ""}`}
          aria-pressed={send.preFader}
          aria-label={`Pre-fader ${owner}`}
          {...tooltip(send.preFader ? "Pre-fader: the send ignores the fader" : "Post-fader: the send follows the fader")}
          onClick={() => change(send.preFader ? "Make send post-fader" : "Make send pre-fader", () => api.setPreFader(send.id, !send.preFader))}
        >
          {send.preFader ? "Pre" : "Post"}
        </button>
        <button
          type="button"
          class={`toggle ${send.bypassed ? "active" : ""}`}
          aria-pressed={send.bypassed}
          aria-label={`Bypass ${owner}`}
          {...tooltip("Bypass: the send passes nothing")}
          onClick={() => change(send.bypassed ? "Resume send" : "Bypass send", () => api.setBypass(send.id, !send.bypassed))}
        >
          Byp
        </button>
        <button
          type="button"
          class={`toggle ${send.followMainPan ? "active" : ""}`}
          aria-pressed={send.followMainPan}
          aria-label={`Follow main pan of ${owner}`}
          {...tooltip("The send's pan follows the track's pan")}
          onClick={() => change("Change send pan follow", () => api.setFollowMainPan(send.id, !send.followMainPan))}
        >
          Pan↔
        </button>
      </div>
      {error && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}

/** A send's level on the fader law: dragged, stepped by keys, double-click for 0 dB. */
function SendLevel({ label, levelDb, sink }: { label: string; levelDb: number; sink: ControlSink }) {
  const [dragging, setDragging] = useState<number | null>(null);
  const position = dragging ?? positionOfDb(levelDb);
  const shown = dragging === null ? levelDb : dbOfPosition(dragging);
  const release = () => {
    setDragging(null);
    void sink.end();
  };
  return (
    <div class="send-level">
      <input
        type="range"
        class="send-level-input"
        aria-label={label}
        aria-valuetext={`${formatDb(shown)} dB`}
        min="0"
        max="1"
        step="0.001"
        value={String(position)}
        {...tooltip(`${label}: ${formatDb(shown)} dB (double-click for 0 dB)`)}
        onPointerDown={() => sink.begin()}
        onInput={(event) => {
          const value = Number((event.currentTarget as HTMLInputElement).value);
          setDragging(value);
          void sink.set(dbOfPosition(value));
        }}
        onChange={release}
        onPointerUp={release}
        onBlur={release}
        onKeyDown={(event) => {
          const step = { ArrowUp: 0.5, ArrowRight: 0.5, ArrowDown: -0.5, ArrowLeft: -0.5 }[event.key];
          if (step === undefined) return;
          event.preventDefault();
          void sink.nudge(Math.min(6, Math.max(-100, (levelDb <= -100 ? -60 : levelDb) + step)));
        }}
        onDblClick={() => void sink.set(0)}
      />
      <span class="send-level-value" aria-hidden="true">
        {formatDb(shown)}
      </span>
    </div>
  );
}
