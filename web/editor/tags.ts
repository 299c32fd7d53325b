// The `tags` field of a note's front-matter block, read and rewritten in place: every byte outside
// the field stays as it was (comments, key order, quoting, line breaks).
import { load as loadYaml } from "js-yaml";

/** A block is recognised when it starts with "---", a line break, and later a line break and "---". */
export const frontmatterDetectPattern = /^---\r?\n([\s\S]*?)\r?\n---(\r?\n)?/;

const INLINE_FIELD = /(^|\n)tags:[ \t]*\[[^\]]*\][ \t]*(?=\n|$)/;
const BLOCK_FIELD = /(^|\n)tags:[ \t]*(\n(?:[ \t]+-[ \t]+[^\n]*\n?)+)/;

export type TagsFieldFormat = "inline" | "block" | "missing";

export interface TagsField {
  format: TagsFieldFormat;
  /** UTF-16 offsets into the block; for "missing", start = end = the insertion point. */
  start: number;
  end: number;
}

export function locateTagsField(block: string): TagsField {
  if (!frontmatterDetectPattern.test(block)) return { format: "missing", start: 0, end: 0 };

  const inline = INLINE_FIELD.exec(block);
  if (inline) {
    const start = inline.index + inline[1].length;
    return { format: "inline", start, end: inline.index + inline[0].length };
  }

  const list = BLOCK_FIELD.exec(block);
  if (list) {
    const start = list.index + list[1].length;
    let end = list.index + list[0].length;
    if (block[end - 1] === "\n") end -= 1;
    return { format: "block", start, end };
  }

  const at = closingDelimiterLineStart(block);
  return { format: "missing", start: at, end: at };
}

/** Offset of the closing "---" line: just after the first line break past line one that "---" follows. */
function closingDelimiterLineStart(block: string): number {
  let i = block.indexOf("\n");
  while (i !== -1) {
    if (block.startsWith("---", i + 1)) return i + 1;
    i = block.indexOf("\n", i + 1);
  }
  return block.length;
}

export function readTags(block: string): string[] {
  const field = locateTagsField(block);
  if (field.format === "missing") return [];
  return heldItems(block.slice(field.start, field.end), field.format).map((item) => item.tag);
}

export function splitInlineTags(inside: string): string[] {
  return inside
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map(unquote);
}

export function unquote(text: string): string {
  if (text.length > 0 && ((text.startsWith('"') && text.endsWith('"')) || (text.startsWith("'") && text.endsWith("'")))) {
    return text.slice(1, -1);
  }
  return text;
}

export function isValidNewTag(candidate: string): boolean {
  const t = candidate.trim();
  return t !== "" && !/[,[\]"']/.test(t);
}

export function writeTags(block: string, tags: string[]): string {
  const clean = tags.map((t) => t.trim()).filter((t) => t !== "");

  if (!frontmatterDetectPattern.test(block)) {
    if (clean.length === 0) return block;
    const fresh = `---\n${inlineField(clean.map((t) => writtenTag(t, "inline")))}\n---\n`;
    // The root hands an empty two-line block for a note without front matter; anything else
    // that is not a block is kept after the new one rather than dropped.
    return block === "" || /^---\r?\n---\r?\n?$/.test(block) ? fresh : fresh + block;
  }

  const field = locateTagsField(block);
  if (field.format === "inline" || field.format === "block") {
    // A tag the note already holds is written back as it stood: its quoting, escapes or comment
    // mean what they meant, and only added tags are written anew.
    const held = heldItems(block.slice(field.start, field.end), field.format);
    const items = clean.map((tag) => {
      const i = held.findIndex((h) => h.tag === tag);
      return i < 0 ? writtenTag(tag, field.format as Form) : held.splice(i, 1)[0].source;
    });
    return splice(block, field.start, field.end, field.format === "inline" ? inlineField(items) : blockField(items));
  }

  // A `tags` key that neither recognised form matches (a plain scalar, a trailing comment, CRLF
  // lines, unindented items, a bare "tags:") still holds values: rewriting it must neither add a
  // second key nor drop them. The pills showed none of them, so the given tags are additions.
  const other = findUnrecognisedTagsKey(block);
  if (other) {
    if (clean.length === 0) return block;
    const held = readUnrecognisedValues(block.slice(other.start, other.end));
    if (held === null) {
      console.warn("[tags] the note's tags key could not be read; its tags were left unchanged");
      return block;
    }
    const merged = [...held, ...clean.filter((t) => !held.includes(t))];
    // The inline form splits at every comma, so a held value with one needs the list form.
    const field = merged.some((t) => t.includes(","))
      ? blockField(merged.map((t) => writtenTag(t, "block")))
      : inlineField(merged.map((t) => writtenTag(t, "inline")));
    return splice(block, other.start, other.end, field);
  }

  if (clean.length === 0) return block;
  return splice(block, field.start, field.start, `${inlineField(clean.map((t) => writtenTag(t, "inline")))}\n`);
}

function splice(text: string, start: number, end: number, insert: string): string {
  return text.slice(0, start) + insert + text.slice(end);
}

/** The field with these items, each as written (see `writtenTag`). */
function inlineField(items: string[]): string {
  return `tags: [${items.join(", ")}]`;
}

function blockField(items: string[]): string {
  return "tags:" + items.map((t) => `\n  - ${t}`).join("");
}

/** Each item of a recognised field as it stands in the note, with the tag `readTags` shows for it. */
function heldItems(field: string, format: "inline" | "block"): { source: string; tag: string }[] {
  const sources =
    format === "inline"
      ? field.replace(/^tags:[ \t]*\[/, "").replace(/\][ \t]*$/, "").split(",").map((piece) => piece.trim())
      : field.split("\n").slice(1).map((line) => line.replace(/^[ \t]+-[ \t]+/, "").trim());
  return sources.filter((source) => source !== "").map((source) => ({ source, tag: unquote(source) }));
}

// ---------------------------------------------------------------- quoting

type Form = "inline" | "block";

/** The text of one tag as written: bare when both readers give it back unchanged, else quoted. */
export function writtenTag(tag: string, form: Form): string {
  if (readsBack(tag, tag, form)) return tag;
  const single = `'${tag}'`;
  if (!tag.includes("'") && readsBack(single, tag, form)) return single;
  // Only tags already in the note can get here (the editor never accepts quotes or commas);
  // a JSON string is valid YAML and keeps the block readable.
  return JSON.stringify(tag);
}

function readsBack(written: string, tag: string, form: Form): boolean {
  const ours = form === "inline" ? splitInlineTags(written) : [unquote(written.trim())];
  if (ours.length !== 1 || ours[0] !== tag) return false;
  try {
    const doc = loadYaml(form === "inline" ? `tags: [${written}]` : `tags:\n  - ${written}`) as { tags?: unknown };
    return Array.isArray(doc?.tags) && doc.tags.length === 1 && doc.tags[0] === tag;
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- unrecognised forms

const TAGS_KEY_LINE = /^(?:tags|"tags"|'tags')[ \t]*:(?=[ \t]|\r?$)/;

/** The first `tags` key line of the YAML and the value lines that belong to it. */
function findUnrecognisedTagsKey(block: string): { start: number; end: number } | null {
  const m = frontmatterDetectPattern.exec(block);
  if (!m) return null;
  const innerStart = block.indexOf("\n") + 1;
  const inner = m[1];
  const lines = inner.split("\n");
  let offset = innerStart;
  for (let i = 0; i < lines.length; i++) {
    if (TAGS_KEY_LINE.test(lines[i])) {
      let last = i;
      for (let j = i + 1; j < lines.length; j++) {
        const line = lines[j];
        if (/^[ \t]/.test(line) && line.trim() !== "") last = j;
        else if (/^-(?:[ \t]|\r?$)/.test(line)) last = j;
        else if (line.trim() === "") continue;
        else break;
      }
      let end = offset;
      for (let j = i; j <= last; j++) end += lines[j].length + (j < last ? 1 : 0);
      if (block[end - 1] === "\r") end -= 1;
      return { start: offset, end };
    }
    offset += lines[i].length + 1;
  }
  return null;
}

/** The values YAML reads from the field alone, as text; null when it cannot be read. */
function readUnrecognisedValues(field: string): string[] | null {
  let doc: unknown;
  try {
    doc = loadYaml(field.replace(/\r/g, ""));
  } catch {
    return null;
  }
  if (!doc || typeof doc !== "object" || Array.isArray(doc)) return null;
  const value = Object.values(doc as Record<string, unknown>)[0];
  if (value === null || value === undefined || value === "" || value === false || value === 0) return [];
  if (Array.isArray(value)) {
    const texts = value.map((v) => (v instanceof Date ? v.toISOString().slice(0, 10) : String(v)).trim());
    return texts.filter((t) => t !== "");
  }
  if (typeof value === "object" && !(value instanceof Date)) return null;
  const text = value instanceof Date ? value.toISOString().slice(0, 10) : String(value);
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}
