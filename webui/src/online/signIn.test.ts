import { describe, expect, it } from "vitest";
import type { AuthCallback, StoredSignIn } from "../bridge/onlineApi";
import { noAddresses } from "./addresses";
import { AccountState, KEYRING_LOCKED, REFRESH_MARGIN_MS, SignIn, TokenAnswer, identityClaims, signOutSentence } from "./signIn";

const idToken = (claims: Record<string, unknown>) =>
  `h.${btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(claims))))
    .replace(/\+/g, "-")
    .replace(/\//g, "_")
    .replace(/=+$/, "")}.s`;

const answer = (status: number, body: unknown): TokenAnswer => ({ ok: status >= 200 && status < 300, status, json: async () => body });

/** A sign-in wired to fakes: the native side, the token endpoint and the timers. */
function harness(options: { stored?: StoredSignIn; tokens?: TokenAnswer | Error; save?: { success: boolean; error?: string; message?: string } } = {}) {
  const calls: string[] = [];
  const posts: { url: string; form: Record<string, string> }[] = [];
  const timers: { at: number; run: () => void }[] = [];
  const states: AccountState[] = [];
  let now = 1_000_000;
  let tokens = options.tokens ?? answer(200, { id_token: idToken({ sub: "u-1", email: "ada@example.test", name: "Ada Lovelace" }), refresh_token: "r-1", expires_in: 3600 });

  const signIn = new SignIn({
    auth: {
      getStoredState: async () => options.stored ?? { authenticated: false },
      saveState: async (state) => {
        calls.push(`save ${state.displayName} ${state.refreshToken} ${state.tokenExpiresAt}`);
        return options.save ?? { success: true };
      },
      clearState: async (reason) => void calls.push(`clear ${reason}`),
      startGoogleOAuth: async (clientId) => void calls.push(`start ${clientId}`),
    },
    post: async (url, form) => {
      posts.push({ url, form: Object.fromEntries(form) });
      if (tokens instanceof Error) throw tokens;
      return tokens;
    },
    addresses: () => ({ ...noAddresses, clientId: " client-1 ", tokenEndpoint: "http://127.0.0.1:9/token" }),
    now: () => now,
    schedule: (ms, run) => {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    },
    onChange: (state) => states.push(state),
  });

  return {
    signIn, calls, posts, timers, states,
    setTokens: (next: TokenAnswer | Error) => (tokens = next),
    advanceTo: async (at: number) => {
      now = at;
      for (const timer of timers.filter((t) => t.at <= at)) {
        timers.splice(timers.indexOf(timer), 1);
        timer.run();
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    },
  };
}

const success: AuthCallback = { code: "code-1", codeVerifier: "v".repeat(43), redirectUri: "http://127.0.0.1:50000" };

describe("browser sign-in", () => {
  it("exchanges the browser's code with the verifier, shows the name from the identity token and keeps the sign-in", async () => {
    const h = harness();
    await h.signIn.start();
    expect(h.calls).toEqual(["start client-1"]);
    expect(h.signIn.state.kind).toBe("waiting");

    await h.signIn.onCallback(success);
    expect(h.posts[0]).toEqual({
      url: "http://127.0.0.1:9/token",
      form: { grant_type: "authorization_code", code: "code-1", code_verifier: "v".repeat(43), redirect_uri: "http://127.0.0.1:50000", client_id: "client-1" },
    });
    expect(h.signIn.state).toMatchObject({ kind: "signedIn", account: { displayName: "Ada Lovelace", email: "ada@example.test", userId: "u-1" }, notice: null });
    expect(h.calls[1]).toBe("save Ada Lovelace r-1 4600000");
    expect(h.timers.map((t) => t.at)).toEqual([4_600_000 - REFRESH_MARGIN_MS]);
  });

  it.each<[string, AuthCallback | null, TokenAnswer | Error | null, string]>([
    ["the user declined", { error: "access_denied" }, null, "Sign-in was cancelled in the browser"],
    ["another sign-in's answer", { error: "State mismatch or missing code" }, null, "The browser's answer did not belong to this sign-in. Try again."],
    ["no listener", { error: "Failed to start local server" }, null, "Quillmoor Pro could not wait for the browser's answer. Try again."],
    ["a refused code", success, answer(400, { error: "invalid_grant" }), "The account service refused the sign-in (status 400)."],
    ["an unreachable service", success, new TypeError("Failed to fetch"), "The account service could not be reached. Check the token endpoint in Help > Online Services…."],
    ["an answer without identity", success, answer(200, { access_token: "a" }), "The account service's answer held no identity token."],
  ])("%s reads as words and leaves the user signed out", async (_, callback, tokens, notice) => {
    const h = harness(tokens ? { tokens } : {});
    await h.signIn.start();
    await h.signIn.onCallback(callback ?? success);
    expect(h.signIn.state).toEqual({ kind: "signedOut", notice });
    expect(h.calls.some((c) => c.startsWith("save"))).toBe(false);
  });

  it("ignores the end of an attempt a newer start replaced, and answers nobody asked for", async () => {
    const h = harness();
    await h.signIn.onCallback(success);
    expect(h.posts).toHaveLength(0);
    await h.signIn.start();
    await h.signIn.onCallback({ error: "OAuth cancelled" });
    expect(h.signIn.state.kind).toBe("waiting");
  });

  it("says when the keyring could not keep the sign-in, and stays signed in for this run", async () => {
    const message = "No keyring (Secret Service) is running, so Quillmoor Pro cannot remember your sign-in. You stay signed in until you quit.";
    const h = harness({ save: { success: false, error: "keyring_unavailable", message } });
    await h.signIn.start();
    await h.signIn.onCallback(success);
    expect(h.signIn.state).toMatchObject({ kind: "signedIn", notice: message });
  });
});

describe("kept sign-in", () => {
  const stored: StoredSignIn = {
    authenticated: true, userId: "u-1", email: "ada@example.test", displayName: "Ada", refreshToken: "r-1", idToken: "i-1", tokenExpiresAt: 2_000_000,
  };

  it("refreshes before the token expires and keeps the new tokens", async () => {
    const h = harness({ stored, tokens: answer(200, { id_token: idToken({ sub: "u-1" }), expires_in: 60 }) });
    await h.signIn.restore();
    expect(h.signIn.state).toMatchObject({ kind: "signedIn", account: { displayName: "Ada" } });

    await h.advanceTo(2_000_000 - REFRESH_MARGIN_MS);
    expect(h.posts[0].form).toEqual({ grant_type: "refresh_token", refresh_token: "r-1", client_id: "client-1" });
    expect(h.calls).toEqual([`save Ada r-1 ${2_000_000 - REFRESH_MARGIN_MS + 60_000}`]);
  });

  it("signs out with the reason when a refresh is refused, and retries one that could not get through", async () => {
    const h = harness({ stored, tokens: new TypeError("offline") });
    await h.signIn.restore();
    await h.advanceTo(2_000_000);
    expect(h.signIn.state.kind).toBe("signedIn");
    expect(h.timers).toHaveLength(1);

    h.setTokens(answer(400, { error: "invalid_grant" }));
    await h.advanceTo(h.timers[0].at);
    expect(h.calls).toEqual(["clear INVALID_REFRESH_TOKEN"]);
    expect(h.signIn.state).toEqual({ kind: "signedOut", notice: signOutSentence("INVALID_REFRESH_TOKEN") });
    expect(h.timers).toHaveLength(0);
  });

  it.each<[StoredSignIn, string | null]>([
    [{ authenticated: false }, null],
    [{ authenticated: false, lastSignOutReason: { code: "TOKEN_EXPIRED" } }, "You were signed out: your sign-in expired."],
    [{ authenticated: false, lastSignOutReason: { code: "USER_DISABLED" } }, "You were signed out: your account was disabled."],
    [{ ...stored, refreshToken: "", idToken: "", secretsUnavailable: true }, KEYRING_LOCKED],
  ])("at start, %j says %s", async (kept, notice) => {
    const h = harness({ stored: kept });
    await h.signIn.restore();
    expect(h.signIn.state).toEqual({ kind: "signedOut", notice });
    expect(h.calls).toEqual([]);
  });

  it("signs out on request without a reason", async () => {
    const h = harness({ stored });
    await h.signIn.restore();
    await h.signIn.signOut();
    expect(h.calls).toEqual(["clear "]);
    expect(h.signIn.state).toEqual({ kind: "signedOut", notice: null });
    expect(h.timers).toHaveLength(0);
  });

  it("reads the claims of an identity token and nothing from a broken one", () => {
    expect(identityClaims(idToken({ sub: "s", email: "é@example.test", name: "Zoë" }))).toEqual({ sub: "s", email: "é@example.test", name: "Zoë" });
    expect(identityClaims("garbage")).toEqual({ sub: "", email: "", name: "" });
  });
});
