import { useRef } from "preact/hooks";

/** A horizontal splitter between two panes stacked one above the other: dragging it, or
    the arrow keys on it, set the lower pane's height, kept between `min` and what leaves
    the upper pane `upperMin`. `onChange` gets heights while moving, `onCommit` the last. */
export function Splitter(props: {
  label: string;
  height: number;
  min: number;
  upperMin: number;
  /** The element both panes share: the lower pane ends at its bottom. */
  container: () => HTMLElement | null;
  /** How far the upper pane starts below the container's top. */
  upperTop: () => number;
  onChange: (height: number) => void;
  onCommit: (height: number) => void;
}) {
  const dragging = useRef(false);
  const limit = (height: number) => {
    const box = props.container()?.getBoundingClientRect();
    const max = box ? box.height - props.upperTop() - props.upperMin - 6 : Infinity;
    return Math.round(Math.max(props.min, Math.min(max, height)));
  };
  const heightAt = (clientY: number) => {
    const box = props.container()?.getBoundingClientRect();
    return box ? limit(box.bottom - clientY - 3) : props.height;
  };

  return (
    <div
      class="splitter"
      role="separator"
      aria-orientation="horizontal"
      aria-label={props.label}
      aria-valuenow={Math.round(props.height)}
      aria-valuemin={props.min}
      tabIndex={0}
      aria-keyshortcuts="ArrowUp ArrowDown"
      onPointerDown={(event) => {
        dragging.current = true;
        (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => dragging.current && props.onChange(heightAt(event.clientY))}
      onPointerUp={(event) => {
        if (!dragging.current) return;
        dragging.current = false;
        props.onCommit(heightAt(event.clientY));
      }}
      onKeyDown={(event) => {
        const step = event.key === "ArrowUp" ? 16 : event.key === "ArrowDown" ? -16 : 0;
        if (step === 0) return;
        event.preventDefault();
        props.onCommit(limit(props.height + step));
      }}
    />
  );
}
