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
