/** The script time of each animation frame: every requestAnimationFrame callback of the
    page is timed, and the times of the callbacks of one frame (one timestamp) are summed.
    Install before the page's own code asks for frames. */
export class FrameClock {
  private readonly scriptByFrame = new Map<number, number>();

  install(target: Window): void {
    const request = target.requestAnimationFrame.bind(target);
    target.requestAnimationFrame = (callback) =>
      request((timestamp) => {
        const start = performance.now();
        try {
          callback(timestamp);
        } finally {
          this.scriptByFrame.set(timestamp, (this.scriptByFrame.get(timestamp) ?? 0) + performance.now() - start);
        }
      });
  }

  /** Runs `step` at the start of `count` frames in a row; answers each frame's interval
      to the next one and its script time, in ms. */
  frames(count: number, step: (frame: number) => void): Promise<FrameSamples> {
    this.scriptByFrame.clear();
    const stamps: number[] = [];
    return new Promise((resolve) => {
      const tick = (timestamp: number) => {
        stamps.push(timestamp);
        if (stamps.length > count) {
          resolve({
            intervalMs: stamps.slice(1).map((t, i) => t - stamps[i]),
            scriptMs: stamps.slice(0, count).map((t) => this.scriptByFrame.get(t) ?? 0),
          });
          return;
        }
        step(stamps.length - 1);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
  }
}

export interface FrameSamples {
  intervalMs: number[];
  scriptMs: number[];
}
