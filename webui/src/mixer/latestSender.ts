/** Sends the latest of a stream of values (a fader being dragged) without piling up
    requests: while one request is in flight, newer values replace each other and only
    the last one is sent once it is answered. `send` reports its own failures; a failed
    request still lets the waiting value go. */
export function latestSender<T>(send: (value: T) => Promise<unknown>) {
  let inFlight = false;
  let waiting: { value: T } | null = null;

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
      }
    }
  };

  return (value: T): Promise<void> => {
    if (inFlight) {
      waiting = { value };
      return Promise.resolve();
    }
    return pump(value);
  };
}
