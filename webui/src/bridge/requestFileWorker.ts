// A worker of its own for the request file writes of large requests: a lane of 10,000
// points is 400 KB, and its SHA-256 and the encoding of the write take longer than a frame
// the hand drags in.
import { requestFileWriteText } from "./requestFileWrite";
import type { RequestFileJob, RequestFileReply } from "./requestFileWriter";

const scope = self as unknown as { onmessage: ((event: MessageEvent<RequestFileJob>) => void) | null; postMessage(reply: RequestFileReply): void };

scope.onmessage = ({ data }) => {
  if (typeof data?.job !== "number" || typeof data.requestText !== "string" || typeof data.id !== "string") return;
  scope.postMessage({ job: data.job, text: requestFileWriteText(data.requestText, data.id) });
};
