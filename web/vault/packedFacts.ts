// The typed arrays in the features' facts, carried for a whole part of the vault's load in one
// buffer per element type. A note's task lines are a few hundred bytes; as buffers of their own,
// each costs the page several times that (the buffer, its wrapper and its view, all small objects
// for the collector), and the page keeps tens of thousands of them. Even a view into a shared
// buffer costs the engine several hundred bytes, so each comes back as a property that makes its
// view when read: the facts of a view that is never opened cost no view at all.

/** Where a fact's typed array went: the fact, its field (null: the fact is the array), the pool, start and length. */
export type PackedField = [fact: string, field: string | null, pool: 0 | 1, start: number, length: number];

/** A part's typed arrays: `bytes` holds the `Uint8Array`s, `words` the `Uint32Array`s. */
export interface FactPools {
  bytes: Uint8Array;
  words: Uint32Array;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && Object.getPrototypeOf(v) === Object.prototype;

/** Moves the typed arrays of a part's facts into two pools, note after note. */
export class FactPacker {
  private bytes = new Uint8Array(1 << 16);
  private bytesUsed = 0;
  private words = new Uint32Array(1 << 12);
  private wordsUsed = 0;

  /**
   * The facts without their typed arrays (each field that held one now holds null; the facts
   * given are not changed) and where those went, or null where nothing was moved.
   */
  pack(facts: Record<string, unknown> | null): { facts: Record<string, unknown> | null; packed: PackedField[] | null } {
    if (!facts) return { facts, packed: null };
    let out: Record<string, unknown> | null = null;
    let packed: PackedField[] | null = null;
    for (const name of Object.keys(facts)) {
      const value = facts[name];
      const whole = this.put(value);
      if (whole) {
        (out ??= { ...facts })[name] = null;
        (packed ??= []).push([name, null, ...whole]);
        continue;
      }
      if (!isPlainObject(value)) continue;
      let copy: Record<string, unknown> | null = null;
      for (const field of Object.keys(value)) {
        const at = this.put(value[field]);
        if (!at) continue;
        (copy ??= { ...value })[field] = null;
        (packed ??= []).push([name, field, ...at]);
      }
      if (copy) (out ??= { ...facts })[name] = copy;
    }
    return { facts: out ?? facts, packed };
  }

  /** The pools, cut to what they hold. */
  finish(): FactPools {
    return { bytes: this.bytes.slice(0, this.bytesUsed), words: this.words.slice(0, this.wordsUsed) };
  }

  private put(v: unknown): [0 | 1, number, number] | null {
    if (v instanceof Uint8Array) {
      if (this.bytes.length - this.bytesUsed < v.length) this.bytes = grown(this.bytes, this.bytesUsed + v.length);
      this.bytes.set(v, this.bytesUsed);
      this.bytesUsed += v.length;
      return [0, this.bytesUsed - v.length, v.length];
    }
    if (v instanceof Uint32Array) {
      if (this.words.length - this.wordsUsed < v.length) this.words = grown(this.words, this.wordsUsed + v.length);
      this.words.set(v, this.wordsUsed);
      this.wordsUsed += v.length;
      return [1, this.wordsUsed - v.length, v.length];
    }
    return null;
  }
}

function grown<T extends Uint8Array | Uint32Array>(a: T, need: number): T {
  const next = new (a.constructor as new (n: number) => T)(Math.max(a.length * 2, need));
  next.set(a);
  return next;
}

const REFS = Symbol("packed arrays");
/** The pools, then for each packed field of the object: its name, pool, start and length. */
type Refs = [FactPools, ...(string | number)[]];

const getters = new Map<string, () => Uint8Array | Uint32Array | undefined>();

/** One getter per field name, shared by every object with that field packed. */
function getterFor(field: string): () => Uint8Array | Uint32Array | undefined {
  let get = getters.get(field);
  if (!get) {
    get = function (this: { [REFS]: Refs }) {
      const refs = this[REFS];
      for (let i = 1; i < refs.length; i += 4) {
        if (refs[i] !== field) continue;
        const [pool, start, length] = [refs[i + 1], refs[i + 2], refs[i + 3]] as number[];
        return pool === 0 ? refs[0].bytes.subarray(start, start + length) : refs[0].words.subarray(start, start + length);
      }
      return undefined;
    };
    getters.set(field, get);
  }
  return get;
}

/**
 * Puts the typed arrays back into facts packed by `FactPacker`: each packed field becomes an
 * enumerable property whose value is a view into the pools, made on each read (equal each time;
 * a reader that keeps one keeps it). Changes `facts`.
 */
export function unpackFacts(facts: Record<string, unknown> | null, packed: readonly PackedField[] | null | undefined, pools: FactPools): Record<string, unknown> | null {
  if (!facts || !packed) return facts;
  const refsOf = new Map<object, Refs>();
  for (const [name, field, pool, start, length] of packed) {
    const holder = field === null ? facts : (facts[name] as Record<string, unknown>);
    const key = field ?? name;
    let refs = refsOf.get(holder);
    if (!refs) {
      refs = [pools];
      refsOf.set(holder, refs);
      Object.defineProperty(holder, REFS, { value: refs });
    }
    refs.push(key, pool, start, length);
    Object.defineProperty(holder, key, { get: getterFor(key), enumerable: true, configurable: true });
  }
  return facts;
}
