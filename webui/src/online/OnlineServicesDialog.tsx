import { useState } from "preact/hooks";
import { BridgeError } from "../bridge/errors";
import { ADDRESS_LABELS, addressProblems, type OnlineAddresses } from "./addresses";
import type { Online } from "./onlineState";
import { tooltip } from "../ui/Tooltip";

/** Help > Online Services…: the addresses of the account service, diagnostic reports,
    support cases and sample content. There are none built in; an address must be https
    (plain http only to this computer). The update feed is shown, not set here. */
export function OnlineServicesDialog({ online, onClose }: { online: Online; onClose: () => void }) {
  const [draft, setDraft] = useState<OnlineAddresses>(online.addresses.value);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const problems = addressProblems(draft);
  const blocked = Object.keys(problems).length > 0;
  const feedConfigured = online.update.value?.feedConfigured === true;

  const field = (key: keyof OnlineAddresses, label: string, hint: string) => (
    <label class="field" key={key}>
      <span>{label}</span>
      <input
        aria-label={label}
        value={draft[key]}
        spellcheck={false}
        placeholder={hint}
        aria-invalid={problems[key] ? true : undefined}
        onInput={(event) => setDraft({ ...draft, [key]: (event.currentTarget as HTMLInputElement).value })}
      />
      <span class="field-problem" role="alert">
        {problems[key] ?? ""}
      </span>
    </label>
  );

  const save = async () => {
    if (blocked) return;
    setBusy(true);
    try {
      await online.saveAddresses({
        clientId: draft.clientId.trim(),
        tokenEndpoint: draft.tokenEndpoint.trim(),
        reportUrl: draft.reportUrl.trim(),
        supportCaseUrl: draft.supportCaseUrl.trim(),
        sampleContentUrl: draft.sampleContentUrl.trim(),
      });
      onClose();
    } catch (error) {
      setFailure(error instanceof BridgeError ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="modal-backdrop">
      <form
        class="dialog online-services"
        role="dialog"
        aria-modal="true"
        aria-labelledby="online-services-title"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
        onKeyDown={(event) => event.key === "Escape" && onClose()}
      >
        <h2 id="online-services-title">Online Services</h2>
        <p class="dialog-note">Quillmoor Pro has no built-in service addresses. Enter the ones your organisation gives you.</p>
        {field("clientId", "OAuth client id", "the account service's client id")}
        {field("tokenEndpoint", ADDRESS_LABELS.tokenEndpoint, "https://…")}
        {field("reportUrl", ADDRESS_LABELS.reportUrl, "https://…")}
        {field("supportCaseUrl", ADDRESS_LABELS.supportCaseUrl, "https://…")}
        {field("sampleContentUrl", ADDRESS_LABELS.sampleContentUrl, "https://…")}
        <div class="field">
          <span>Update feed</span>
          <output aria-label="Update feed">{feedConfigured ? "Set up in this build" : "not set up in this build"}</output>
        </div>
        <p class="field-problem" role="alert">
          {failure ?? ""}
        </p>
        <div class="dialog-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" aria-disabled={blocked || busy} {...tooltip(blocked ? "Correct the addresses marked above first." : undefined)}>
            Save
          </button>
        </div>
      </form>
    </div>
  );
}
