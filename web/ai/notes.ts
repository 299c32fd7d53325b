// Naming and creating the notes the AI features write: slugs, "-2", "-3" … on a taken name, and
// YAML text that stays valid whatever the user typed.

/** A file-name slug of at most 60 characters; empty when the text has no a–z or 0–9. */
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 60);
}

/** "<base>.md" for the first attempt, then "<base>-2.md", "<base>-3.md", … */
export function numberedName(base: string, attempt: number): string {
  return attempt <= 1 ? `${base}.md` : `${base}-${attempt}.md`;
}

export interface NoteCreation {
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options: { recursive: boolean }): Promise<void>;
  /** Creates a note exclusively: rejects with "File already exists: …" when the name is taken. */
  create(path: string, text: string): Promise<void>;
}

const MAX_ATTEMPTS = 10000;

/**
 * Creates `text` as a new note named from `base` in `folder` (made when missing); a taken name
 * moves on to the next number. Nothing existing is ever replaced. Resolves with the path.
 */
export async function createNumberedNote(
  deps: NoteCreation,
  folder: string,
  base: string,
  text: string,
  { recursive }: { recursive: boolean },
): Promise<string> {
  if (!(await deps.exists(folder))) await deps.mkdir(folder, { recursive });
  for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
    const path = `${folder}/${numberedName(base, attempt)}`;
    try {
      await deps.create(path, text);
      return path;
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      if (!message.startsWith("File already exists: ")) throw err;
    }
  }
  throw new Error(`No free name for "${base}.md" in ${folder}`);
}

/**
 * A YAML double-quoted scalar holding exactly `text`: backslashes and quotes escaped, and every
 * line break or other control character written as an escape, so the value stays on one line
 * and can never end the front matter.
 */
export function yamlDoubleQuoted(text: string): string {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (ch === "\\") out += "\\\\";
    else if (ch === '"') out += '\\"';
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (code < 0x20 || code === 0x7f || (code >= 0x80 && code <= 0x9f)) out += `\\x${code.toString(16).padStart(2, "0")}`;
    else if (code === 0x2028 || code === 0x2029 || code === 0xfeff) out += `\\u${code.toString(16)}`;
    else out += ch;
  }
  return out + '"';
}
