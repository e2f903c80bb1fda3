import type { Marker } from "../../state/types";
import type { Call, NoParams } from "../methods";

export interface MarkersMethods {
  "markers.getAll": { params: NoParams; result: Marker[] };
  "markers.add": { params: { name?: string; positionTicks?: number; markerId?: string }; result: unknown };
  "markers.update": { params: { markerId: string; name?: string; positionTicks?: number }; result: unknown };
  "markers.delete": { params: { markerId: string }; result: unknown };
}

/** Named positions on the timeline; each change is followed by the "markerList" push. */
export function markersFamily(call: Call) {
  return {
    getAll: () => call("markers.getAll"),
    /** A new marker; `markerId` keeps a saved marker's id. */
    add: (name: string | undefined, positionTicks: number | undefined, markerId?: string) =>
      call("markers.add", { name, positionTicks, ...(markerId === undefined ? {} : { markerId }) }),
    rename: (markerId: string, name: string) => call("markers.update", { markerId, name }),
    move: (markerId: string, positionTicks: number) => call("markers.update", { markerId, positionTicks }),
    delete: (markerId: string) => call("markers.delete", { markerId }),
  };
}
