import type { BridgeClient } from "./client";
import type { AppMethods } from "./families/app";
import type { AudioMethods } from "./families/audio";
import type { AutomationMethods } from "./families/automation";
import type { BusesMethods } from "./families/buses";
import type { ClipboardMethods } from "./families/clipboard";
import type { ClipsMethods } from "./families/clips";
import type { DevicesMethods } from "./families/devices";
import type { FsMethods } from "./families/fs";
import type { InsertsMethods } from "./families/inserts";
import type { LatencyMethods } from "./families/latency";
import type { MarkersMethods } from "./families/markers";
import type { MixMethods } from "./families/mix";
import type { PluginsMethods } from "./families/plugins";
import type { QuillmoorFxMethods } from "./families/quillmoorFx";
import type { RegionsMethods } from "./families/regions";
import type { RequestFileMethods } from "./families/requestFiles";
import type { SendsMethods } from "./families/sends";
import type { SessionMethods } from "./families/session";
import type { TracksMethods } from "./families/tracks";
import type { TransportMethods } from "./families/transport";

/** Every bridge method the page calls, with the parameters it sends and the result it
    expects: one interface per command family (in `families/`), joined here. This is the
    one table every typed call is checked against, and a native test
    (`app/tests/PageBridgeParameterTests.cpp`) checks each parameter name in it against
    the names the native dispatcher reads. See `api.ts` for adding a family. */
export interface BridgeMethods
  extends AppMethods,
    AudioMethods,
    AutomationMethods,
    BusesMethods,
    ClipboardMethods,
    ClipsMethods,
    DevicesMethods,
    FsMethods,
    InsertsMethods,
    LatencyMethods,
    MarkersMethods,
    MixMethods,
    PluginsMethods,
    QuillmoorFxMethods,
    RegionsMethods,
    RequestFileMethods,
    SendsMethods,
    SessionMethods,
    TracksMethods,
    TransportMethods {}

export type Method = keyof BridgeMethods;
export type ParamsOf<M extends Method> = BridgeMethods[M]["params"];
export type ResultOf<M extends Method> = BridgeMethods[M]["result"];

/** The parameters of a method that takes none. */
export type NoParams = Record<string, never>;

/** A typed bridge call: the method's parameters in, its result out (a refusal rejects with
    a `BridgeError` in the native side's words). Parameters that are all optional may be
    left out. */
export type Call = <M extends Method>(
  method: M,
  ...params: NoParams extends ParamsOf<M> ? [params?: ParamsOf<M>] : [params: ParamsOf<M>]
) => Promise<ResultOf<M>>;

/** The typed call over `client`. */
export function callOver(client: BridgeClient): Call {
  const send = (method: string, params?: object) => client.call(method, { ...params });
  return send as Call;
}
