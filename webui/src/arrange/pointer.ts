/** Keeps the pointer's moves coming to `event`'s element until it is released. A pointer the
    browser does not know (a scripted event) is simply not captured. */
export function capturePointer(event: PointerEvent): void {
  try {
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
  } catch {
    // Nothing to capture: the element still gets the moves that happen over it.
  }
}
