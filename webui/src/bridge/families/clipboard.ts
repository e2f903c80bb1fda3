import type { Call, NoParams } from "../methods";

export interface ClipboardMethods {
  /** Answered inline: a text over the reply budget comes back as "PAYLOAD_TOO_LARGE". */
  "clipboard.getText": { params: NoParams; result: { text: string } };
  "clipboard.setText": { params: { text: string }; result: boolean };
}

/** The "clipboard." family: the desktop's text clipboard. */
export function clipboardFamily(call: Call) {
  return {
    getText: () => call("clipboard.getText"),
    setText: (text: string) => call("clipboard.setText", { text }),
  };
}
