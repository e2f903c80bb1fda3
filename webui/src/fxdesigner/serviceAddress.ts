/** The page setting that holds the generation service's address. */
export const SERVICE_ADDRESS_KEY = "fxDesigner.serviceAddress";

export const ADDRESS_RULE = "Use an https:// address (plain http only for this computer)";

/** Hosts that are this computer, as the address parser writes them. */
const THIS_COMPUTER = new Set(["127.0.0.1", "[::1]", "localhost"]);

/** Why an address cannot be the generation service's; null when it can. https goes
    anywhere; plain http only to this computer, so that what is described and the chain
    that comes back never cross a network unencrypted. An address carrying a user name or
    password is refused: the service takes no secrets. */
export function serviceAddressProblem(typed: string): string | null {
  const text = typed.trim();
  if (text === "") return "Enter the address of a chain generation service";
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return ADDRESS_RULE;
  }
  if (url.username !== "" || url.password !== "") return "Leave the user name and password out of the address";
  if (url.protocol === "https:" && url.hostname !== "") return null;
  if (url.protocol === "http:" && THIS_COMPUTER.has(url.hostname)) return null;
  return ADDRESS_RULE;
}
