import { useState } from "preact/hooks";
import type { Notice, NoticeCenter } from "./noticeCenter";
import { tooltip } from "../ui/Tooltip";

/** The notice area over the top right of the content: background events and failures,
    newest at the bottom. It floats, so it never moves the layout. Errors are alerts, the
    rest status messages. */
export function NoticeArea({ center, copyText }: { center: NoticeCenter; copyText: (text: string) => Promise<unknown> }) {
  const notices = center.notices.value;
  return (
    <section class="notice-area" role="region" aria-label="Notices">
      {notices.map((notice) => (
        <NoticeCard key={notice.key} notice={notice} center={center} copyText={copyText} />
      ))}
    </section>
  );
}

function NoticeCard({ notice, center, copyText }: { notice: Notice; center: NoticeCenter; copyText: (text: string) => Promise<unknown> }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const hold = () => center.hold(notice.key);
  const release = (event: Event) => {
    const card = event.currentTarget as HTMLElement;
    // Still held while the pointer or the focus stays inside.
    if (!card.matches(":hover") && !card.contains(document.activeElement)) center.release(notice.key);
  };

  return (
    <div
      class={`notice-card ${notice.kind}`}
      role={notice.kind === "error" ? "alert" : "status"}
      aria-label={notice.text}
      onPointerEnter={hold}
      onPointerLeave={release}
      onFocusIn={hold}
      onFocusOut={(event) => queueMicrotask(() => release(event))}
    >
      <p class="notice-text">{notice.text}</p>
      <div class="notice-actions">
        {notice.actions.map((action) => {
          const reason = action.unavailableReason?.() ?? null;
          return (
            <button
              key={action.label}
              type="button"
              aria-disabled={reason !== null}
              {...tooltip(reason)}
              onClick={() => reason === null && void action.run()}
            >
              {action.label}
            </button>
          );
        })}
        {notice.details && (
          <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
            Details
          </button>
        )}
        <button type="button" class="notice-close" aria-label="Dismiss notice" onClick={() => center.dismiss(notice.key)}>
          ✕
        </button>
      </div>
      {open && notice.details && (
        <div class="notice-details">
          <pre>{notice.details}</pre>
          <button
            type="button"
            onClick={() =>
              void copyText(notice.details).then(
                () => setCopied(true),
                () => setCopied(false),
              )
            }
          >
            {copied ? "Copied" : "Copy details"}
          </button>
        </div>
      )}
    </div>
  );
}
