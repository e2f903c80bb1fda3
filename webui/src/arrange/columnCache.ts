/** The waveform columns of regions, kept while the view scrolls, the playhead moves or the
    zoom comes back to a level it had, so a frame only draws them. The cache is bounded by
    what its entries cost (`costOf`, for example their bytes), not by their number: a
    zoomed-out view shows thousands of small regions, a zoomed-in one a few wide ones. The
    least recently used entries go once `budget` is passed; an entry over the whole budget
    is made and handed out but not kept. */
export class ColumnCache<T> {
  private readonly entries = new Map<string, { value: T; cost: number }>();
  private total = 0;

  constructor(
    private readonly budget: number,
    private readonly costOf: (value: T) => number,
  ) {}

  get(key: string, make: () => T): T {
    const found = this.entries.get(key);
    if (found !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, found);
      return found.value;
    }
    const value = make();
    const cost = this.costOf(value);
    if (cost > this.budget) return value;
    this.entries.set(key, { value, cost });
    this.total += cost;
    for (const [oldest, entry] of this.entries) {
      if (this.total <= this.budget) break;
      this.entries.delete(oldest);
      this.total -= entry.cost;
    }
    return value;
  }

  get size(): number {
    return this.entries.size;
  }

  /** What the kept entries cost together. */
  get cost(): number {
    return this.total;
  }
}

const identities = new WeakMap<object, number>();
let nextIdentity = 1;

/** A number that stays with an object for as long as it lives (part of a cache key). */
export function identityOf(value: object): number {
  let id = identities.get(value);
  if (id === undefined) identities.set(value, (id = nextIdentity++));
  return id;
}
