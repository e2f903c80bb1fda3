import { BridgeError } from "../bridge/errors";
import { plainMessageOf, withoutInternalIds, type PlainMessage } from "./messages";
import type { NoticeAction, NoticeCenter } from "./noticeCenter";

/** The plain message of anything an action threw. */
export function plainMessageOfError(error: unknown, action: string): PlainMessage {
  if (error instanceof BridgeError) return plainMessageOf({ code: error.code, message: error.message }, action);
  return plainMessageOf({ code: "ERROR", message: error instanceof Error ? error.message : String(error) }, action);
}

/** The text shown beside a control whose action was refused: the plain sentence when the
    refusal is one the page knows, else the native sentence without internal ids. */
export function inlineTextOf(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error);
  const plain = plainMessageOfError(error, "");
  return plain.text.startsWith("Something went wrong while") ? withoutInternalIds(message) : plain.text;
}

/** Shows a failure of `action` ("importing “a.wav”") as an error notice with its native
    text behind Details; answers the notice's key. */
export function reportFailure(
  notices: NoticeCenter,
  error: unknown,
  action: string,
  options: { key?: string; actions?: (message: PlainMessage) => NoticeAction[] } = {},
): string {
  const message = plainMessageOfError(error, action);
  return notices.show({
    key: options.key,
    kind: "error",
    text: message.text,
    details: message.details,
    actions: options.actions?.(message) ?? [],
  });
}
