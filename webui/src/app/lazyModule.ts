import { signal, type Signal } from "@preact/signals";

/** A module imported on first need. `value` holds it once the import has finished (null
    before); `load` starts the import once and answers with the module. A failed import is
    tried again by the next `load`. */
export interface LazyModule<T> {
  value: Signal<T | null>;
  load(): Promise<T>;
}

export function lazyModule<T>(importModule: () => Promise<T>): LazyModule<T> {
  const value = signal<T | null>(null);
  let pending: Promise<T> | null = null;
  return {
    value,
    load() {
      pending ??= importModule().then(
        (module) => (value.value = module),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
  };
}
