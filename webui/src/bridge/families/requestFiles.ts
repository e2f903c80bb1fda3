/** The request files the bridge client writes for requests over the inline budget (see
    `BridgeClient`); no screen calls these. */
export interface RequestFileMethods {
  "bridge.writeRequestResource": {
    params: { contents: string; sha256: string };
    result: { success?: boolean; error?: unknown; resourceFile?: string };
  };
  "bridge.dispatchResource": { params: { resourceFile: string }; result: unknown };
}
