import { computed, signal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import type { MixerState } from "../mixer/mixerState";
import { ARRANGE_MIN_HEIGHT, MIXER_MIN_HEIGHT } from "../preferences/preferences";
import { tooltip } from "../ui/Tooltip";

export type BottomTab = "mixer" | "midi";

/** The panel under the arrange view that the mixer and the MIDI editor share: open while
    either is shown, on the tab last chosen, as tall as the splitter above it says. */
export function createBottomPanel(mixer: MixerState) {
  const midiShown = signal(false);
  const chosen = signal<BottomTab>("mixer");
  const height = signal(320);
  const open = computed(() => mixer.visible.value || midiShown.value);
  const tab = computed<BottomTab>(() => (!midiShown.value ? "mixer" : !mixer.visible.value ? "midi" : chosen.value));
  return {
    midiShown,
    height,
    open,
    tab,
    show: (which: BottomTab) => {
      if (which === "mixer") mixer.visible.value = true;
      else midiShown.value = true;
      chosen.value = which;
    },
    close: () => {
      mixer.visible.value = false;
      midiShown.value = false;
    },
  };
}

export type BottomPanelState = ReturnType<typeof createBottomPanel>;

/** The tabs, the splitter and the shown tab's content. */
export function BottomPanel(props: { panel: BottomPanelState; onResized: (height: number) => void; mixer: () => ComponentChildren; midi: () => ComponentChildren }) {
  const { panel, onResized, mixer, midi } = props;
  const drag = useRef<{ y0: number; h0: number } | null>(null);
  const tab = panel.tab.value;
  const resize = (height: number) => (panel.height.value = Math.max(MIXER_MIN_HEIGHT, Math.min(window.innerHeight - ARRANGE_MIN_HEIGHT, Math.round(height))));

  return (
    <div class="bottom-panel" style={{ height: `${panel.height.value}px` }}>
      <div
        class="splitter"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize the bottom panel"
        aria-valuenow={panel.height.value}
        aria-valuemin={MIXER_MIN_HEIGHT}
        tabIndex={0}
        onPointerDown={(e) => {
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          drag.current = { y0: e.clientY, h0: panel.height.value };
        }}
        onPointerMove={(e) => drag.current && resize(drag.current.h0 - (e.clientY - drag.current.y0))}
        onPointerUp={() => {
          if (drag.current) onResized(panel.height.value);
          drag.current = null;
        }}
        onKeyDown={(e) => {
          if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
          e.preventDefault();
          resize(panel.height.value + (e.key === "ArrowUp" ? 24 : -24));
          onResized(panel.height.value);
        }}
      />
      <div class="panel-tabs" role="tablist" aria-label="Bottom panel">
        {(["mixer", "midi"] as const).map((which) => (
          <button
            type="button"
            role="tab"
            id={`panel-tab-${which}`}
            aria-selected={tab === which}
            aria-controls={`panel-${which}`}
            class={tab === which ? "active-tab" : ""}
            onClick={() => panel.show(which)}
          >
            {which === "mixer" ? "Mixer" : "MIDI editor"}
          </button>
        ))}
        <button type="button" class="panel-close" aria-label="Close the bottom panel" {...tooltip("Close the bottom panel")} onClick={panel.close}>
          ×
        </button>
      </div>
      <div class="panel-body" role="tabpanel" id={`panel-${tab}`} aria-labelledby={`panel-tab-${tab}`}>
        {tab === "mixer" ? mixer() : midi()}
      </div>
    </div>
  );
}
