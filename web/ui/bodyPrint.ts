// The search fingerprint of a catalogue body: a bit set of its lower-cased characters, pairs and
// triples (see `searchIndex.ts`). Apart from the search index, so the vault's load workers can
// work it out without the rest of the page.
import type { BodyPrinter } from "../vault/loadWorkers";

// 4,096 bits, 512 bytes a note: kept for every note, while the few more bodies a key reads with
// fewer bits still fit in the frame.
const PRINT_BITS = 12;
export const PRINT_WORDS = (1 << PRINT_BITS) >>> 5;

// The fingerprint's bit of a character, a pair or a triple (code units of the lower-cased text).
const bit1 = (a: number) => Math.imul(a ^ 0x5bd1e995, 0x9e3779b1) >>> (32 - PRINT_BITS);
const bit2 = (a: number, b: number) => Math.imul(Math.imul(a, 0x85ebca77) ^ b ^ 0x27d4eb2f, 0x9e3779b1) >>> (32 - PRINT_BITS);
const bit3 = (a: number, b: number, c: number) =>
  Math.imul(Math.imul(Math.imul(a, 0x85ebca77) ^ b, 0xc2b2ae3d) ^ c, 0x9e3779b1) >>> (32 - PRINT_BITS);

// The lower case of each UTF-16 code unit, where it is one code unit whatever the context: -1
// not yet known; -2 not so (İ becomes two, Σ depends on its place, surrogates go in pairs).
const lowerOfUnit = new Int32Array(0x10000).fill(-1);
const COMPLEX = -2;
// The lower case of code points beyond the first plane, as a pair of code units (high * 2^16 +
// low), or COMPLEX where it is not a pair.
const lowerOfAstral = new Map<number, number>();

function lowerUnit(c: number): number {
  let l = lowerOfUnit[c];
  if (l === -1) {
    const s = String.fromCharCode(c).toLowerCase();
    const simple = s.length === 1 && c !== 0x3a3 && (c < 0xd800 || c > 0xdfff);
    lowerOfUnit[c] = l = simple ? s.charCodeAt(0) : COMPLEX;
  }
  return l;
}

function lowerPair(high: number, low: number): number {
  const key = high * 0x10000 + low;
  let l = lowerOfAstral.get(key);
  if (l === undefined) {
    const s = String.fromCharCode(high, low).toLowerCase();
    const pair = s.length === 2 && s.charCodeAt(0) >= 0xd800 && s.charCodeAt(0) <= 0xdbff;
    lowerOfAstral.set(key, (l = pair ? s.charCodeAt(0) * 0x10000 + s.charCodeAt(1) : COMPLEX));
  }
  return l;
}

/**
 * The fingerprint of a catalogue body (given as its pieces), as of its lower-cased text. Unless
 * `lowered`, the lower case is taken a character at a time, so nothing is allocated, except for a
 * body holding a letter whose lower case depends on its neighbours or takes more code units.
 */
export function fingerprint(pieces: readonly string[], lowered = false): Uint32Array {
  const print = new Uint32Array(PRINT_WORDS);
  // The last two units (a, b; -1 before the start), with what bit2 and bit3 need of them
  // worked out once: mb = imul(b, ·), pab = imul(imul(a, ·) ^ b, ·). All in locals: this runs
  // over every body of the vault.
  let a = -1;
  let b = -1;
  let mb = 0;
  let pab = 0;
  let h = 0;
  for (const piece of pieces) {
    const n = piece.length;
    for (let i = 0; i < n; i++) {
      const c = piece.charCodeAt(i);
      let l: number;
      let l2 = -1;
      if (lowered || c < 0x80) l = !lowered && c >= 0x41 && c <= 0x5a ? c | 0x20 : c;
      else {
        const next = i + 1 < n ? piece.charCodeAt(i + 1) : -1;
        if (c >= 0xd800 && c <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
          const pair = lowerPair(c, next);
          if (pair === COMPLEX) return fingerprint([pieces.join("").toLowerCase()], true);
          l = Math.floor(pair / 0x10000);
          l2 = pair % 0x10000;
          i++;
        } else {
          // A lone surrogate stays as it is.
          l = c >= 0xd800 && c <= 0xdfff ? c : lowerUnit(c);
          if (l === COMPLEX) return fingerprint([pieces.join("").toLowerCase()], true);
        }
      }
      for (;;) {
        h = Math.imul(l ^ 0x5bd1e995, 0x9e3779b1) >>> (32 - PRINT_BITS); // bit1(l)
        print[h >>> 5] |= 1 << (h & 31);
        if (b >= 0) {
          h = Math.imul(mb ^ l ^ 0x27d4eb2f, 0x9e3779b1) >>> (32 - PRINT_BITS); // bit2(b, l)
          print[h >>> 5] |= 1 << (h & 31);
          if (a >= 0) {
            h = Math.imul(pab ^ l, 0x9e3779b1) >>> (32 - PRINT_BITS); // bit3(a, b, l)
            print[h >>> 5] |= 1 << (h & 31);
          }
          pab = Math.imul(mb ^ l, 0xc2b2ae3d);
        }
        mb = Math.imul(l, 0x85ebca77);
        a = b;
        b = l;
        if (l2 < 0) break;
        l = l2;
        l2 = -1;
      }
    }
  }
  return print;
}

/** The bits every body holding `q` has set. */
export function queryBits(q: string): number[] {
  const c = (i: number) => q.charCodeAt(i);
  if (q.length === 1) return [bit1(c(0))];
  if (q.length === 2) return [bit2(c(0), c(1))];
  const bits: number[] = [];
  for (let i = 2; i < q.length; i++) bits.push(bit3(c(i - 2), c(i - 1), c(i)));
  return bits;
}


export const bodyPrinter: BodyPrinter = { words: PRINT_WORDS, print: (pieces) => fingerprint(pieces) };
