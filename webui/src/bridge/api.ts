import type { BridgeClient } from "./client";
import { appFamily } from "./families/app";
import { audioFamily } from "./families/audio";
import { automationFamily } from "./families/automation";
import { busesFamily } from "./families/buses";
import { clipboardFamily } from "./families/clipboard";
import { clipsFamily } from "./families/clips";
import { devicesFamily } from "./families/devices";
import { fsFamily } from "./families/fs";
import { insertsFamily } from "./families/inserts";
import { latencyFamily } from "./families/latency";
import { markersFamily } from "./families/markers";
import { mixFamily } from "./families/mix";
import { pluginsFamily } from "./families/plugins";
import { quillmoorFxFamily } from "./families/quillmoorFx";
import { regionsFamily } from "./families/regions";
import { sendsFamily } from "./families/sends";
import { sessionFamily } from "./families/session";
import { tracksFamily } from "./families/tracks";
import { transportFamily } from "./families/transport";
import { Call, callOver } from "./methods";

/** The page's typed bridge: one object of wrappers per command family, the only way
    screens and state reach the native side. Bridge method names appear only in
    `bridge/`.

    Adding a family ("sends.", say):
    1. `families/sends.ts` exports `SendsMethods` (each method with its `params` and
       `result` types, the parameter names exactly as the native side reads them) and
       `sendsFamily(call)`, a function per method;
    2. `methods.ts` adds `SendsMethods` to `BridgeMethods`;
    3. this file adds `sends: sendsFamily(call)`.
    `app/tests/PageBridgeParameterTests.cpp` then dispatches every method of the table with
    its parameters and fails for a name the native side never reads. */
export function bridgeApi(call: Call) {
  return {
    app: appFamily(call),
    audio: audioFamily(call),
    automation: automationFamily(call),
    buses: busesFamily(call),
    clipboard: clipboardFamily(call),
    clips: clipsFamily(call),
    devices: devicesFamily(call),
    fs: fsFamily(call),
    inserts: insertsFamily(call),
    latency: latencyFamily(call),
    markers: markersFamily(call),
    mix: mixFamily(call),
    plugins: pluginsFamily(call),
    quillmoorFx: quillmoorFxFamily(call),
    regions: regionsFamily(call),
    sends: sendsFamily(call),
    session: sessionFamily(call),
    tracks: tracksFamily(call),
    transport: transportFamily(call),
  };
}

export type BridgeApi = ReturnType<typeof bridgeApi>;

/** The typed bridge over `client`. */
export function bridgeApiOver(client: BridgeClient): BridgeApi {
  return bridgeApi(callOver(client));
}
