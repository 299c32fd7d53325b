// A note's bytes as text: strict UTF-8 where it is valid, a lossy decode (U+FFFD) where it is not,
// and a leading byte-order mark set aside.

export interface DecodedNote {
  text: string;
  /** False when the bytes were not valid UTF-8 and `text` is a lossy decode. */
  validUtf8: boolean;
  /** The bytes began with a byte-order mark (not part of `text`). */
  bom: boolean;
}

const BOM = "\uFEFF";
const strictDecoder = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const lossyDecoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });

export function decodeNote(bytes: Uint8Array): DecodedNote {
  let text: string;
  let validUtf8 = true;
  try {
    text = strictDecoder.decode(bytes);
  } catch {
    text = lossyDecoder.decode(bytes);
    validUtf8 = false;
  }
  const bom = text.startsWith(BOM);
  return { text: bom ? text.slice(1) : text, validUtf8, bom };
}

export function isValidUtf8(bytes: Uint8Array): boolean {
  try {
    strictDecoder.decode(bytes);
    return true;
  } catch {
    return false;
  }
}

/** A note's text, or its exact bytes kept until the text is wanted. */
export type NoteSource = string | Uint8Array;

/** The text of a note source: the bytes decoded as `decodeNote` does. */
export function noteTextOf(source: NoteSource): string {
  return typeof source === "string" ? source : decodeNote(source).text;
}

/** Whether two sources hold the same text (bytes with the same bytes, or decoded to the same text). */
export function sameNoteSource(a: NoteSource | undefined, b: NoteSource | undefined): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  if (typeof a !== "string" && typeof b !== "string") {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }
  return noteTextOf(a) === noteTextOf(b);
}

const utf8Decoder = new TextDecoder("utf-8", { ignoreBOM: true });

/**
 * Reads code units `start` to `end` of a note's text from its bytes again: only those bytes are
 * decoded when the note is valid UTF-8, the whole note when it is not.
 */
export function noteTextRange(bytes: Uint8Array, note: DecodedNote, start: number, end: number): () => string {
  const { text } = note;
  if (!note.validUtf8) return () => decodeNote(bytes).text.slice(start, end);
  const from = (note.bom ? 3 : 0) + utf8Length(text, 0, start);
  // A range that ends between the two halves of a character takes all of it, then its first half.
  const split = end > 0 && end < text.length && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end));
  const to = from + utf8Length(text, start, split ? end + 1 : end);
  if (split) return () => utf8Decoder.decode(bytes.subarray(from, to)).slice(0, -1);
  return () => utf8Decoder.decode(bytes.subarray(from, to));
}

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

function utf8Length(text: string, start: number, end: number): number {
  let n = 0;
  for (let i = start; i < end; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (isHigh(c) && i + 1 < end && isLow(text.charCodeAt(i + 1))) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}
