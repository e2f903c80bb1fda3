import type { AuthCallback, StoredSignIn } from "../bridge/onlineApi";
import { isObject } from "../bridge/errors";
import type { OnlineAddresses } from "./addresses";

/** The signed-in account as the top bar shows it. */
export interface Account {
  userId: string;
  email: string;
  displayName: string;
  refreshToken: string;
  idToken: string;
  tokenExpiresAt: number;
}

export type AccountState =
  | { kind: "signedOut"; notice: string | null }
  | { kind: "waiting"; notice: string | null }
  | { kind: "exchanging" }
  | { kind: "signedIn"; account: Account; notice: string | null };

/** A token endpoint's answer as far as this reads it. */
export interface TokenAnswer {
  ok: boolean;
  status: number;
  json: () => Promise<unknown>;
}

/** What the sign-in needs from the page around it. */
export interface SignInDeps {
  auth: {
    getStoredState: () => Promise<StoredSignIn>;
    saveState: (state: Record<string, unknown>) => Promise<{ success: boolean; error?: string; message?: string }>;
    clearState: (reason: string, email?: string) => Promise<unknown>;
    startGoogleOAuth: (clientId: string) => Promise<unknown>;
  };
  /** A form POST to the token endpoint (the page's `fetch`). */
  post: (url: string, form: URLSearchParams) => Promise<TokenAnswer>;
  addresses: () => OnlineAddresses;
  now: () => number;
  /** Runs `run` after `ms`; answers the function that cancels it. */
  schedule: (ms: number, run: () => void) => () => void;
  onChange: (state: AccountState) => void;
}

/** Refreshes start this long before the identity token expires. */
export const REFRESH_MARGIN_MS = 60_000;
/** A refresh that could not reach the service is tried again after this. */
export const REFRESH_RETRY_MS = 60_000;

/** One sentence per reason the account service gave for a sign-out. */
export function signOutSentence(code: string): string {
  switch (code) {
    case "TOKEN_EXPIRED":
      return "You were signed out: your sign-in expired.";
    case "INVALID_REFRESH_TOKEN":
      return "You were signed out: the account service no longer accepted your sign-in.";
    case "USER_DISABLED":
      return "You were signed out: your account was disabled.";
    case "USER_NOT_FOUND":
      return "You were signed out: your account no longer exists.";
    case "PROJECT_NUMBER_MISMATCH":
      return "You were signed out: the account service was changed.";
    default:
      return code ? `You were signed out (${code}).` : "";
  }
}

/** The browser sign-in's errors in words. */
export function callbackErrorSentence(error: string): string {
  if (error === "access_denied") return "Sign-in was cancelled in the browser";
  if (error === "State mismatch or missing code") return "The browser's answer did not belong to this sign-in. Try again.";
  if (error === "Failed to start local server") return "Quillmoor Pro could not wait for the browser's answer. Try again.";
  return `The browser sign-in failed: ${error}`;
}

export const KEYRING_LOCKED =
  "Your sign-in is kept in the desktop keyring, which is locked or not answering. Unlock it, then restart Quillmoor Pro to use your sign-in.";

/** The claims of an identity token (for display only; the service checks it). */
export function identityClaims(idToken: string): { sub: string; email: string; name: string } {
  const payload = idToken.split(".")[1] ?? "";
  try {
    const padded = payload.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((payload.length + 3) % 4);
    const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
    const claims: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (!isObject(claims)) return { sub: "", email: "", name: "" };
    const text = (value: unknown) => (typeof value === "string" ? value : "");
    return { sub: text(claims.sub), email: text(claims.email), name: text(claims.name) };
  } catch {
    return { sub: "", email: "", name: "" };
  }
}

/** The account sign-in: the browser sign-in (PKCE through the native loopback listener),
    the code exchange and token refreshes at the configured token endpoint, and the stored
    sign-in in the desktop keyring. */
export class SignIn {
  private current: AccountState = { kind: "signedOut", notice: null };
  private cancelRefresh: (() => void) | null = null;

  constructor(private readonly deps: SignInDeps) {}

  get state(): AccountState {
    return this.current;
  }

  /** At start: the stored sign-in, or why the last one ended. */
  async restore(): Promise<void> {
    const stored = await this.deps.auth.getStoredState();
    if (!stored.authenticated) {
      this.set({ kind: "signedOut", notice: signOutSentence(stored.lastSignOutReason?.code ?? "") || null });
      return;
    }
    if (stored.secretsUnavailable) {
      this.set({ kind: "signedOut", notice: KEYRING_LOCKED });
      return;
    }
    const account: Account = {
      userId: stored.userId ?? "",
      email: stored.email ?? "",
      displayName: stored.displayName ?? "",
      refreshToken: stored.refreshToken ?? "",
      idToken: stored.idToken ?? "",
      tokenExpiresAt: stored.tokenExpiresAt ?? 0,
    };
    this.signedIn(account, null);
  }

  /** "Sign in" (and "Start again"): the browser opens; the answer comes as a callback. */
  async start(): Promise<void> {
    const { clientId } = this.deps.addresses();
    this.set({ kind: "waiting", notice: null });
    await this.deps.auth.startGoogleOAuth(clientId.trim());
  }

  /** The browser's answer ("authCallback"). */
  async onCallback(callback: AuthCallback): Promise<void> {
    if (this.current.kind !== "waiting") return;
    if ("error" in callback) {
      // A newer start ended the older attempt: its own answer follows.
      if (callback.error === "OAuth cancelled") return;
      this.set({ kind: "signedOut", notice: callbackErrorSentence(callback.error) });
      return;
    }

    this.set({ kind: "exchanging" });
    const { clientId, tokenEndpoint } = this.deps.addresses();
    const form = new URLSearchParams({
      grant_type: "authorization_code",
      code: callback.code,
      code_verifier: callback.codeVerifier,
      redirect_uri: callback.redirectUri,
      client_id: clientId.trim(),
    });
    const tokens = await this.requestTokens(tokenEndpoint, form);
    if ("problem" in tokens) {
      this.set({ kind: "signedOut", notice: tokens.problem });
      return;
    }

    const claims = identityClaims(tokens.idToken);
    const account: Account = {
      userId: claims.sub,
      email: claims.email,
      displayName: claims.name || claims.email,
      refreshToken: tokens.refreshToken,
      idToken: tokens.idToken,
      tokenExpiresAt: this.deps.now() + tokens.expiresInSec * 1000,
    };
    const notice = await this.save(account);
    this.signedIn(account, notice);
  }

  /** "Sign out". */
  async signOut(): Promise<void> {
    this.stopRefresh();
    await this.deps.auth.clearState("");
    this.set({ kind: "signedOut", notice: null });
  }

  /** New tokens before the old ones expire; a refusal signs out with its reason. */
  async refresh(): Promise<void> {
    if (this.current.kind !== "signedIn") return;
    const account = this.current.account;
    const { clientId, tokenEndpoint } = this.deps.addresses();
    const form = new URLSearchParams({ grant_type: "refresh_token", refresh_token: account.refreshToken, client_id: clientId.trim() });
    const tokens = await this.requestTokens(tokenEndpoint, form);

    if ("problem" in tokens) {
      if (tokens.refused) {
        this.stopRefresh();
        await this.deps.auth.clearState("INVALID_REFRESH_TOKEN", account.email);
        this.set({ kind: "signedOut", notice: signOutSentence("INVALID_REFRESH_TOKEN") });
      } else {
        // The service could not be reached: still signed in, tried again later.
        this.scheduleRefresh(REFRESH_RETRY_MS);
      }
      return;
    }

    const renewed: Account = {
      ...account,
      idToken: tokens.idToken || account.idToken,
      refreshToken: tokens.refreshToken || account.refreshToken,
      tokenExpiresAt: this.deps.now() + tokens.expiresInSec * 1000,
    };
    const notice = await this.save(renewed);
    this.signedIn(renewed, notice);
  }

  dispose(): void {
    this.stopRefresh();
  }

  //==============================================================================
  private async requestTokens(
    endpoint: string,
    form: URLSearchParams,
  ): Promise<{ idToken: string; refreshToken: string; expiresInSec: number } | { problem: string; refused: boolean }> {
    let answer: TokenAnswer;
    try {
      answer = await this.deps.post(endpoint.trim(), form);
    } catch {
      return { problem: "The account service could not be reached. Check the token endpoint in Help > Online Services….", refused: false };
    }
    if (!answer.ok)
      return { problem: `The account service refused the sign-in (status ${answer.status}).`, refused: answer.status >= 400 && answer.status < 500 };

    let body: unknown;
    try {
      body = await answer.json();
    } catch {
      body = null;
    }
    if (!isObject(body) || typeof body.id_token !== "string")
      return { problem: "The account service's answer held no identity token.", refused: false };
    return {
      idToken: body.id_token,
      refreshToken: typeof body.refresh_token === "string" ? body.refresh_token : "",
      expiresInSec: typeof body.expires_in === "number" && body.expires_in > 0 ? body.expires_in : 3600,
    };
  }

  /** Keeps the sign-in for the next start; the notice says when the keyring cannot. */
  private async save(account: Account): Promise<string | null> {
    const saved = await this.deps.auth.saveState({ authenticated: true, ...account });
    if (saved.success) return null;
    return saved.error === "keyring_unavailable" && saved.message ? saved.message : "Your sign-in could not be kept for the next start.";
  }

  private signedIn(account: Account, notice: string | null): void {
    this.set({ kind: "signedIn", account, notice });
    this.scheduleRefresh(Math.max(0, account.tokenExpiresAt - REFRESH_MARGIN_MS - this.deps.now()));
  }

  private scheduleRefresh(ms: number): void {
    this.stopRefresh();
    this.cancelRefresh = this.deps.schedule(ms, () => void this.refresh());
  }

  private stopRefresh(): void {
    this.cancelRefresh?.();
    this.cancelRefresh = null;
  }

  private set(state: AccountState): void {
    this.current = state;
    this.deps.onChange(state);
  }
}
