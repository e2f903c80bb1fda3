import { isObject } from "../bridge/errors";

/** The addresses of the online services, set by the user in Help > Online Services…. There
    are none built in. */
export interface OnlineAddresses {
  /** The OAuth client id of the account service. */
  clientId: string;
  /** Where the browser sign-in's code is exchanged for tokens. */
  tokenEndpoint: string;
  /** Where diagnostic reports go. */
  reportUrl: string;
  /** Where support cases go. */
  supportCaseUrl: string;
  /** Where the sample content comes from. */
  sampleContentUrl: string;
}

export const noAddresses: OnlineAddresses = { clientId: "", tokenEndpoint: "", reportUrl: "", supportCaseUrl: "", sampleContentUrl: "" };

export const ADDRESS_LABELS: Record<Exclude<keyof OnlineAddresses, "clientId">, string> = {
  tokenEndpoint: "Token endpoint",
  reportUrl: "Report address",
  supportCaseUrl: "Support case address",
  sampleContentUrl: "Sample content source",
};

/** The sentence that refuses an address, or null when it may be used: https, or plain http
    to 127.0.0.1 or localhost; the empty text means "not set". */
export function addressProblem(label: string, value: string): string | null {
  const text = value.trim();
  if (text === "") return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return `${label} is not an address. Write it as https://…`;
  }
  if (url.username || url.password) return `${label} must not carry a user name or password.`;
  if (url.protocol === "https:" && url.hostname !== "") return null;
  if (url.protocol === "http:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost")) return null;
  return `${label} must be an https address (plain http only to 127.0.0.1 or localhost).`;
}

/** Every problem of a set of addresses, by field. */
export function addressProblems(addresses: OnlineAddresses): Partial<Record<keyof OnlineAddresses, string>> {
  const problems: Partial<Record<keyof OnlineAddresses, string>> = {};
  for (const [key, label] of Object.entries(ADDRESS_LABELS) as [keyof typeof ADDRESS_LABELS, string][]) {
    const problem = addressProblem(label, addresses[key]);
    if (problem) problems[key] = problem;
  }
  if (/[\s\u0000-\u001f]/.test(addresses.clientId)) problems.clientId = "The client id must not contain spaces or line breaks.";
  return problems;
}

/** Whether the account service is set up: a client id and a token endpoint. */
export function hasAccountService(addresses: OnlineAddresses): boolean {
  return addresses.clientId.trim() !== "" && addresses.tokenEndpoint.trim() !== "";
}

/** Reads stored addresses; anything missing or of the wrong kind reads as not set. */
export function decodeAddresses(text: string | null): OnlineAddresses {
  if (!text) return noAddresses;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return noAddresses;
  }
  if (!isObject(value)) return noAddresses;
  const read = (key: keyof OnlineAddresses) => (typeof value[key] === "string" ? (value[key] as string).slice(0, 2048) : "");
  return {
    clientId: read("clientId"),
    tokenEndpoint: read("tokenEndpoint"),
    reportUrl: read("reportUrl"),
    supportCaseUrl: read("supportCaseUrl"),
    sampleContentUrl: read("sampleContentUrl"),
  };
}

export function encodeAddresses(addresses: OnlineAddresses): string {
  return JSON.stringify(addresses, null, 2);
}
