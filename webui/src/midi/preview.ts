/** Plays the note a user touches in the editor: one note at a time, on the region's track
    (its instrument, or the native preview synthesizer when it has none). A new note first
    ends the one still sounding; `endAfter` ends a note on its own (a drawn note sounds for a
    moment). Failures are ignored: a preview is never worth an error message. */
export interface PreviewSender {
  noteOn(trackId: string, pitch: number, velocity: number): Promise<unknown>;
  noteOff(trackId: string, pitch: number): Promise<unknown>;
}

export class NotePreview {
  private held: { trackId: string; pitch: number } | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  enabled = true;

  constructor(
    private readonly sender: PreviewSender,
    private readonly schedule: (run: () => void, ms: number) => ReturnType<typeof setTimeout> = (run, ms) => setTimeout(run, ms),
    private readonly cancel: (timer: ReturnType<typeof setTimeout>) => void = (timer) => clearTimeout(timer),
  ) {}

  /** Starts a note (ending any other first). */
  start(trackId: string, pitch: number, velocity: number): void {
    if (!this.enabled) return;
    if (this.held && this.held.trackId === trackId && this.held.pitch === pitch) return;
    this.stop();
    this.held = { trackId, pitch };
    this.sender.noteOn(trackId, pitch, Math.max(1, Math.min(127, Math.round(velocity)))).catch(() => {});
  }

  /** Ends the sounding note, if any. */
  stop(): void {
    if (this.timer !== undefined) {
      this.cancel(this.timer);
      this.timer = undefined;
    }
    const held = this.held;
    this.held = null;
    if (held) this.sender.noteOff(held.trackId, held.pitch).catch(() => {});
  }

  /** Starts a note that ends by itself after `ms` (or when another starts). */
  blip(trackId: string, pitch: number, velocity: number, ms = 300): void {
    this.start(trackId, pitch, velocity);
    if (!this.held) return;
    this.timer = this.schedule(() => {
      this.timer = undefined;
      this.stop();
    }, ms);
  }

  get sounding(): { trackId: string; pitch: number } | null {
    return this.held;
  }
}
