import { isObject } from "../bridge/errors";

/** One line of the conversation: what the user asked, what the service answered, or a
    note of the page's own ("The suggested chain was not used: …"), which is never sent to
    the service. */
export interface ChatMessage {
  role: "user" | "assistant" | "note";
  content: string;
}

/** Most bytes of conversation the page keeps with an insert; older messages go first. */
export const MAX_CHAT_BYTES = 1024 * 1024;

const ROLES = new Set(["user", "assistant", "note"]);

/** The conversation stored with an insert; anything that is not a message is skipped. */
export function chatOfStored(value: unknown): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  return value.filter((m): m is ChatMessage => isObject(m) && typeof m.role === "string" && ROLES.has(m.role) && typeof m.content === "string").map((m) => ({ role: m.role, content: m.content }));
}

const bytesOf = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).length;

/** The newest messages whose JSON text stays within `maxBytes` (always the newest one when
    it alone fits). */
export function newestWithin(messages: ChatMessage[], maxBytes = MAX_CHAT_BYTES): ChatMessage[] {
  let total = 2; // the brackets
  let first = messages.length;
  while (first > 0) {
    const size = bytesOf(messages[first - 1]) + (first < messages.length ? 1 : 0);
    if (total + size > maxBytes) break;
    total += size;
    --first;
  }
  return messages.slice(first);
}
