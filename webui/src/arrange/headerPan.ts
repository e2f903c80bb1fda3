/** The track header's one pan over a track's channel pans. A mono track has one pan; a
    stereo track's header shows the centre of its two channel pans and moves both, keeping
    their spread as far as the ends allow (then the spread narrows, so the centre is where
    the hand put it). Pans run from -1 (left) to 1 (right). */

export function headerPanOf(channelPans: readonly number[]): number {
  if (channelPans.length < 2) return channelPans[0] ?? 0;
  return (channelPans[0] + channelPans[1]) / 2;
}

/** The channel pans a stereo track gets when its header pan goes to `centre`. */
export function channelPansFor(current: readonly [number, number] | readonly number[], centre: number): [number, number] {
  const at = Math.max(-1, Math.min(1, centre));
  const spread = Math.min(Math.abs(current[1] - current[0]) / 2, 1 - Math.abs(at));
  const sign = current[1] >= current[0] ? 1 : -1;
  return [at - sign * spread, at + sign * spread];
}

/** "centre", "30% left", "50% right" */
export function panText(pan: number): string {
  if (Math.abs(pan) < 0.005) return "centre";
  return `${Math.round(Math.abs(pan) * 100)}% ${pan < 0 ? "left" : "right"}`;
}
