import type { AppContext } from "../app/context";
import type { AutomationLane, LaneTarget } from "../bridge/families/automation";
import { parseAutomationRequest, type AutomationRequest } from "../bridge/insertEvents";
import type { ControlSink } from "../mixer/controlSink";
import type { Insert } from "../mixer/inserts/insertModel";
import type { InsertsState } from "../mixer/inserts/insertsState";
import { builtInParametersOf, insertTargetOf, schemaParametersOf } from "./insertTargets";
import type { WritePasses } from "./writePasses";

/** The plug-in already holds what its own editor set: outside a write pass nothing is sent. */
const untouched: ControlSink = { begin: () => {}, set: async () => undefined, nudge: async () => undefined, end: async () => {} };

/** Where a gesture's values go: the target it writes and the sink of that target. */
interface OpenGesture {
  sink: ControlSink;
  /** Events of the gesture run one after another, each after the one before has been taken. */
  queue: Promise<unknown>;
}

/** The lane target of one parameter of an insert: the track's lane of it when there is
    one, else the parameter as the plug-in describes it (a built-in's table, an external
    plug-in's schema); null when the parameter is not one the insert has. */
export async function gestureTargetOf(
  insert: Insert,
  parameterId: string,
  lanes: readonly AutomationLane[],
  readSchema: (insertId: string, parameterIds: string[]) => Promise<unknown>,
): Promise<LaneTarget | null> {
  const lane = lanes.find((l) => l.target?.type === "INSERT" && l.target.insertId === insert.id && l.target.parameterId === parameterId);
  if (lane) return lane.target;
  const parameters = insert.isExternal ? schemaParametersOf(await readSchema(insert.id, [parameterId])) : builtInParametersOf(insert);
  const parameter = parameters.find((p) => p.id === parameterId);
  return parameter ? insertTargetOf(insert.id, parameter) : null;
}

/** The main page's end of the gestures plug-in editors make ("insertAutomationRequest": a
    knob turned in a plug-in's own editor or on a built-in's page): the parameter panel
    shows the value as it moves, and while the transport plays a track in a writing mode
    writes the parameter's lane, as the mixer's own controls do. */
export function installInsertGestures(context: AppContext, inserts: InsertsState, passes: WritePasses) {
  const open = new Map<string, OpenGesture>();
  const readSchema = (insertId: string, parameterIds: string[]) => inserts.api.getParameterSchema({ insertId, parameterIds, limit: 1 });

  const showLive = (request: AutomationRequest) => {
    const current = inserts.live.peek();
    inserts.live.value = { ...current, [request.insertId]: { ...current[request.insertId], [request.parameterId]: request.value } };
  };

  const take = (request: AutomationRequest) => {
    const key = `${request.insertId} ${request.parameterId}`;
    const insert = inserts.byId.peek().get(request.insertId);
    if (!insert) return;
    showLive(request);
    let gesture = open.get(key);
    if (request.kind === "gestureBegin" || !gesture) {
      // A change or end without its begin (the begin was lost with a reload) starts one.
      const lanes = (context.store.tracks.peek().find((t) => String((t as { id?: unknown }).id) === insert.trackId) as { automationLanes?: AutomationLane[] } | undefined)
        ?.automationLanes ?? [];
      const made: OpenGesture = {
        sink: untouched,
        queue: gestureTargetOf(insert, request.parameterId, lanes, readSchema).then(
          (target) => {
            // A blank lane keeps the value the parameter had before the gesture.
            const resting = request.previousValue ?? request.value;
            if (target) made.sink = passes.sink(insert.trackId, target, untouched, () => resting, { holdsItsValue: true });
            made.sink.begin();
          },
          () => undefined,
        ),
      };
      open.set(key, (gesture = made));
    }
    const current = gesture;
    current.queue = current.queue.then(() => current.sink.set(request.value)).catch(() => undefined);
    if (request.kind === "gestureEnd") {
      open.delete(key);
      current.queue = current.queue.then(() => current.sink.end()).catch(() => undefined);
    }
  };

  const stops = [
    context.pushes.on("insertAutomationRequest", (data) => {
      const request = parseAutomationRequest(data);
      if (request) take(request);
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
