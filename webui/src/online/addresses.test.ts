import { describe, expect, it } from "vitest";
import { addressProblem, addressProblems, decodeAddresses, encodeAddresses, hasAccountService, noAddresses } from "./addresses";
import { updateBanner } from "./updateBanner";
import type { UpdateState } from "../bridge/onlineApi";

describe("online service addresses", () => {
  it.each([
    ["", true],
    ["https://accounts.example.com/token", true],
    ["http://127.0.0.1:8080/token", true],
    ["http://localhost/token", true],
    // Plain http elsewhere, look-alikes of the loopback names, and other schemes.
    ["http://example.com/token", false],
    ["http://127.0.0.1.example.com/", false],
    ["http://localhost.example.com/", false],
    ["ftp://example.com/", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["https://user:secret@example.com/", false],
    ["not an address", false],
  ])("%s is usable: %s", (address, usable) => {
    expect(addressProblem("Token endpoint", address) === null).toBe(usable);
  });

  it("refuses with a sentence naming the field, and tells when the account service is set up", () => {
    expect(addressProblem("Report address", "http://example.com")).toBe("Report address must be an https address (plain http only to 127.0.0.1 or localhost).");
    const addresses = { ...noAddresses, clientId: "abc", tokenEndpoint: "https://t.example/token", reportUrl: "http://x.example" };
    expect(Object.keys(addressProblems(addresses))).toEqual(["reportUrl"]);
    expect(hasAccountService(addresses)).toBe(true);
    expect(hasAccountService({ ...addresses, clientId: " " })).toBe(false);
    expect(addressProblems({ ...noAddresses, clientId: "a b" }).clientId).toBeDefined();
  });

  it("reads back what it wrote, and anything else as not set", () => {
    const addresses = { ...noAddresses, clientId: "c-1", sampleContentUrl: "https://content.example/" };
    expect(decodeAddresses(encodeAddresses(addresses))).toEqual(addresses);
    expect(decodeAddresses("[1]")).toEqual(noAddresses);
    expect(decodeAddresses('{"clientId": 5, "reportUrl": "https://r.example"}')).toEqual({ ...noAddresses, reportUrl: "https://r.example" });
    expect(decodeAddresses("{")).toEqual(noAddresses);
  });
});

describe("update banner", () => {
  const state = (extra: Partial<UpdateState>): UpdateState => ({
    status: "idle", currentVersion: "1.1.3", availableVersion: "", releaseNotes: "", error: "", progress: -1,
    installOnNextLaunch: false, packagePath: "", feedConfigured: true, ...extra,
  });

  it.each([
    [state({}), null],
    [state({ status: "checking" }), null],
    [state({ status: "available", availableVersion: "1.2.0", releaseNotes: "<b>x</b>" }), "Quillmoor Pro 1.2.0 is available"],
    [state({ status: "downloading", availableVersion: "1.2.0", progress: 40 }), "Downloading Quillmoor Pro 1.2.0…"],
    [state({ status: "ready" }), "Downloaded and checked: qp.deb. Install it with your software installer, then restart Quillmoor Pro."],
    [state({ status: "error", error: "Quillmoor Pro could not reach the update feed." }), "Quillmoor Pro could not reach the update feed."],
  ])("shows %j as %s", (update, text) => {
    expect(updateBanner(update, "qp.deb")?.text ?? null).toBe(text);
  });

  it("offers each state's buttons and a progress fraction only while downloading", () => {
    expect(updateBanner(state({ status: "available", availableVersion: "1.2.0", releaseNotes: "<b>x</b>" }), "")).toMatchObject({
      actions: ["whatsNew", "download", "atNextLaunch", "dismiss"],
      notes: "<b>x</b>",
      progress: null,
    });
    expect(updateBanner(state({ status: "downloading", progress: 40 }), "")?.progress).toEqual({ fraction: 0.4 });
    expect(updateBanner(state({ status: "downloading", progress: -1 }), "")?.progress).toEqual({ fraction: null });
    expect(updateBanner(state({ status: "ready" }), "")?.actions).toEqual(["openInstaller", "showInFolder", "dismiss"]);
    expect(updateBanner(state({ status: "error", error: "x" }), "")?.actions).toEqual(["copyDetails", "dismiss"]);
  });
});
