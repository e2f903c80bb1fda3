/** A timeline position: ticks (960 per quarter note) and milliseconds. */
export interface Position {
  ticks: number;
  millis: number;
}

export interface SampleRateBlock {
  sessionSampleRate: number;
  deviceSampleRate: number;
  deviceName: string;
  recordingStopped: boolean;
  reason: string;
}

export interface TransportState {
  isPlaying: boolean;
  isRecording: boolean;
  isCountingIn?: boolean;
  /** A take waits for the first note played before the transport starts. */
  isWaitingForNote?: boolean;
  position: Position;
  tempoBpm: number;
  ticksPerBeat?: number;
  metronomeEnabled: boolean;
  countInEnabled: boolean;
  loop: { start: Position; end: Position } | null;
  timeSignature: { numerator: number; denominator: number };
  sampleRateMismatch: SampleRateBlock | null;
  /** The automation lanes drive nothing while set. */
  automationSuspended?: boolean;
  /** The open audio device; absent while none is open. */
  deviceInfo?: Record<string, unknown> | null;
}

/** A region as the native list gives it; the page reads the members it draws. */
export interface Region {
  id: string;
  trackId?: number | string;
  [member: string]: unknown;
}

export interface Marker {
  id: string;
  name?: string;
  position: Position;
  [member: string]: unknown;
}

export interface PendingReport {
  running: { id: string; ms: number }[];
  queued: { behind: string; ids: string[] }[];
  held: string[];
  waiting?: { kind: string; place?: string; volume?: string };
}
