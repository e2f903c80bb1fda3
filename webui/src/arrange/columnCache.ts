/** The waveform columns of regions at the current zoom, kept while the view scrolls or the
    playhead moves so a frame only draws them. The least recently used entries go once
    `limit` is passed. */
export class ColumnCache<T> {
  private readonly entries = new Map<string, T>();

  constructor(private readonly limit = 1024) {}

  get(key: string, make: () => T): T {
    const found = this.entries.get(key);
    if (found !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, found);
      return found;
    }
    const made = make();
    this.entries.set(key, made);
    if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
    return made;
  }

  get size(): number {
    return this.entries.size;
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
