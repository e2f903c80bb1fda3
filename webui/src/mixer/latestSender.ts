/** Sends the latest of a stream of values (a fader being dragged) without piling up
    requests: while one request is in flight, newer values replace each other and only
    the last one is sent once it is answered. `send` reports its own failures; a failed
    request still lets the waiting value go. `settled` resolves once nothing is in flight
    and nothing waits (the end of a gesture reads back only then). */
export function latestSender<T>(send: (value: T) => Promise<unknown>) {
  let inFlight = false;
  let waiting: { value: T } | null = null;
  let idle: Promise<void> = Promise.resolve();
  let markIdle: () => void = () => {};

  const pump = async (value: T): Promise<void> => {
    inFlight = true;
    try {
      await send(value);
    } finally {
      inFlight = false;
      if (waiting) {
        const next = waiting.value;
        waiting = null;
        pump(next).catch(() => {});
      } else markIdle();
    }
  };

  const sender = (value: T): Promise<void> => {
    if (inFlight) {
      waiting = { value };
      return Promise.resolve();
    }
    idle = new Promise<void>((resolve) => (markIdle = resolve));
    return pump(value);
  };
  sender.settled = (): Promise<void> => (inFlight ? idle : Promise.resolve());
  return sender;
}
