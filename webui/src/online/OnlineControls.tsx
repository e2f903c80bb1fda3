import { useEffect, useRef, useState } from "preact/hooks";
import type { Online } from "./onlineState";
import { fractionOf, transferText } from "./transfers";
import { UPDATE_ACTION_LABELS, updateBanner } from "./updateBanner";
import { tooltip } from "../ui/Tooltip";

const NO_ACCOUNT_SERVICE = "Set an account service in Help > Online Services… to sign in.";

/** The top bar's account control: "Sign in" (the browser opens), the wait for the browser
    with "Start again", or the signed-in name with its menu (name, e-mail, "Sign out"). */
export function AccountControl({ online }: { online: Online }) {
  const state = online.account.value;
  const [menuOpen, setMenuOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useClickOutside(box, menuOpen, () => setMenuOpen(false));

  const notice = state.kind === "signedOut" || state.kind === "waiting" || state.kind === "signedIn" ? state.notice : null;
  const usable = online.hasAccountService();

  return (
    <div class="account" ref={box}>
      {state.kind === "signedIn" ? (
        <>
          <button type="button" aria-haspopup="menu" aria-expanded={menuOpen} aria-label={`Account ${state.account.displayName}`} onClick={() => setMenuOpen(!menuOpen)}>
            {state.account.displayName || state.account.email || "Account"}
          </button>
          {menuOpen && (
            <div class="account-menu popover" role="menu" aria-label="Account">
              <div class="account-name">{state.account.displayName}</div>
              <div class="account-email">{state.account.email}</div>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  void online.signOut();
                }}
              >
                Sign out
              </button>
            </div>
          )}
        </>
      ) : state.kind === "waiting" || state.kind === "exchanging" ? (
        <>
          <span role="status" aria-label="Sign-in">
            {state.kind === "waiting" ? "Continue in your browser…" : "Signing in…"}
          </span>
          {state.kind === "waiting" && (
            <button type="button" onClick={() => void online.signIn()}>
              Start again
            </button>
          )}
        </>
      ) : (
        <button type="button" aria-disabled={!usable} {...tooltip(usable ? undefined : NO_ACCOUNT_SERVICE)} onClick={() => usable && void online.signIn()}>
          Sign in
        </button>
      )}
      {notice && (
        <span class="account-notice" role="status" aria-label="Sign-in notice">
          {notice}
        </span>
      )}
    </div>
  );
}

/** "Transfers" while any download or upload the page started runs: a popover with a
    progress bar and a cancel button for each. */
export function TransfersControl({ online }: { online: Online }) {
  const list = online.transfers.value;
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useClickOutside(box, open, () => setOpen(false));
  if (list.length === 0) return null;

  return (
    <div class="transfers" role="status" aria-label="Transfers" ref={box}>
      <button type="button" aria-expanded={open} aria-label="Show transfers" onClick={() => setOpen(!open)}>
        {`Transfers (${list.length})`}
      </button>
      {open && (
        <ul class="transfers-popover popover" aria-label="Running transfers">
          {list.map((transfer) => {
            const fraction = fractionOf(transfer);
            const text = transferText(transfer);
            return (
              <li key={transfer.id}>
                <div class="transfer-name">{`${transfer.direction === "upload" ? "Uploading" : "Downloading"} ${transfer.name}`}</div>
                <div
                  role="progressbar"
                  aria-label={transfer.name}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={fraction === null ? undefined : Math.round(fraction * 100)}
                  aria-valuetext={text}
                  class="transfer-bar"
                >
                  <div class="transfer-fill" style={{ width: fraction === null ? "100%" : `${fraction * 100}%` }} data-unknown={fraction === null} />
                </div>
                <div class="transfer-text">{text}</div>
                <button type="button" aria-disabled={transfer.cancelling} onClick={() => !transfer.cancelling && void online.cancelTransfer(transfer.id)}>
                  {`Cancel ${transfer.name}`}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

/** The update banner: an offer, the download's progress, the checked package, or the
    error with "Copy details". The notes are shown as plain text, never as markup. */
export function UpdateBanner({ online }: { online: Online }) {
  const state = online.update.value;
  const [notesShown, setNotesShown] = useState(false);
  const packageName = state?.packagePath ? state.packagePath.slice(state.packagePath.lastIndexOf("/") + 1) : "";
  const model = updateBanner(state, packageName);
  if (!model) return null;

  return (
    <div class="update-banner" role="status" aria-label="Update">
      <span class="update-text">{model.text}</span>
      {model.progress && (
        <div
          class="transfer-bar"
          role="progressbar"
          aria-label="Update download"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={model.progress.fraction === null ? undefined : Math.round(model.progress.fraction * 100)}
        >
          <div class="transfer-fill" style={{ width: `${(model.progress.fraction ?? 1) * 100}%` }} data-unknown={model.progress.fraction === null} />
        </div>
      )}
      {model.actions.map((action) => (
        <button
          type="button"
          key={action}
          aria-expanded={action === "whatsNew" ? notesShown : undefined}
          onClick={() => (action === "whatsNew" ? setNotesShown(!notesShown) : void online.updateAction(action))}
        >
          {UPDATE_ACTION_LABELS[action]}
        </button>
      ))}
      {notesShown && model.notes && (
        <div class="update-notes" role="region" aria-label="What's new in this update">
          {model.notes}
        </div>
      )}
    </div>
  );
}

function useClickOutside(box: { current: HTMLElement | null }, active: boolean, close: () => void) {
  useEffect(() => {
    if (!active) return;
    const onDown = (event: Event) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    window.addEventListener("pointerdown", onDown);
    return () => window.removeEventListener("pointerdown", onDown);
  }, [active]);
}
