import { effect } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";

/** A canvas sized for the device's pixels. `scene` gathers what to draw (reading signals);
    `draw` paints it with a context scaled to CSS pixels. A frame is scheduled when a signal
    the scene read changes, after a resize, and on every frame while `animating()` answers
    true (the playhead moving). */
export function useCanvas<S>(
  scene: (width: number, height: number) => S,
  draw: (ctx: CanvasRenderingContext2D, scene: S) => void,
  animating: () => boolean = () => false,
) {
  const ref = useRef<HTMLCanvasElement>(null);
  const latest = useRef({ scene, draw, animating });
  latest.current = { scene, draw, animating };

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let frame = 0;
    let width = 0;
    let height = 0;

    const paint = () => {
      frame = 0;
      const ctx = canvas.getContext("2d");
      if (!ctx || width === 0 || height === 0) return;
      const ratio = window.devicePixelRatio || 1;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      latest.current.draw(ctx, latest.current.scene(width, height));
      if (latest.current.animating()) schedule();
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(paint);
    };

    const resize = () => {
      const box = canvas.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      width = box.width;
      height = box.height;
      canvas.width = Math.max(1, Math.round(width * ratio));
      canvas.height = Math.max(1, Math.round(height * ratio));
      schedule();
    };
    const observer = new ResizeObserver(resize);
    observer.observe(canvas);
    resize();

    // Gathering the scene inside the effect subscribes to the signals it reads.
    const stop = effect(() => {
      latest.current.scene(width, height);
      latest.current.animating();
      schedule();
    });

    return () => {
      stop();
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  return ref;
}
