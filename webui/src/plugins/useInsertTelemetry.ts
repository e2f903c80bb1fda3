import { useEffect, useRef } from "preact/hooks";
import type { BridgeClient } from "../bridge/client";
import { isObject } from "../bridge/errors";
import { InsertTelemetry, parseInsertTelemetry } from "../bridge/insertEvents";
import { insertsApi } from "../bridge/insertsApi";
import type { PushDispatcher } from "../bridge/pushes";

/** Live readings of a built-in insert while the calling component is shown: subscribes to
    `kinds` ("levels", "gainReduction", …), hands each "insertTelemetry" of that
    subscription to `onTelemetry`, and ends the subscription with the component. */
export function useInsertTelemetry(bridge: BridgeClient, pushes: PushDispatcher, insertId: string, kinds: string[], onTelemetry: (telemetry: InsertTelemetry) => void) {
  const handler = useRef(onTelemetry);
  handler.current = onTelemetry;
  useEffect(() => {
    const api = insertsApi(bridge);
    let subscriptionId: string | null = null;
    let gone = false;
    const stop = pushes.on("insertTelemetry", (data) => {
      const telemetry = parseInsertTelemetry(data);
      if (telemetry && telemetry.subscriptionId === subscriptionId) handler.current(telemetry);
    });
    api.subscribeTelemetry(insertId, kinds).then(
      (answer) => {
        const id = isObject(answer) && typeof answer.subscriptionId === "string" ? answer.subscriptionId : null;
        if (gone && id) void api.unsubscribeTelemetry(id).catch(() => undefined);
        else subscriptionId = id;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      stop();
      if (subscriptionId) void api.unsubscribeTelemetry(subscriptionId).catch(() => undefined);
    };
  }, [bridge, insertId, kinds.join(",")]);
}
