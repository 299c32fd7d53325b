// The task line: a Markdown list item with a check box, on any line of any note.

/**
 * Groups: indent, marker, state (" ", "x" or "X"), text. `.` stops at CR, U+2028 and U+2029, so
 * the text never holds a line break. Tested against one line at a time.
 */
export const vaultTaskPattern = /^([ \t]*)([-*+])[ \t]+\[([ xX])\][ \t]+(.*)$/;

export interface TaskLine {
  indent: string;
  marker: string;
  state: " " | "x" | "X";
  text: string;
  checked: boolean;
}

export function parseTaskLine(line: string): TaskLine | null {
  const m = vaultTaskPattern.exec(line);
  if (!m) return null;
  const state = m[3] as TaskLine["state"];
  return { indent: m[1], marker: m[2], state, text: m[4], checked: state !== " " };
}

/** A note's lines, split at "\n"; a "\r" before the "\n" is the line's ending, not its text. */
export interface NoteLine {
  /** The line without its line ending. */
  line: string;
  /** "\r" for a CR LF line, else "". */
  cr: string;
}

export function splitNoteLines(text: string): NoteLine[] {
  return text.split("\n").map((l) => (l.endsWith("\r") ? { line: l.slice(0, -1), cr: "\r" } : { line: l, cr: "" }));
}

export function joinNoteLines(lines: readonly NoteLine[]): string {
  return lines.map((l) => l.line + l.cr).join("\n");
}

/** The line with its box ticked ("[x]") or cleared ("[ ]"); everything else stays. */
export function checkedTaskLine(raw: string, checked: boolean): string | null {
  const t = parseTaskLine(raw);
  if (!t) return null;
  // Indent and marker hold no "[", so the first box is the task's own.
  return raw.replace(/\[[ xX]\]/, checked ? "[x]" : "[ ]");
}

/** The line rebuilt with this text: indent, marker, one blank, the box as it was, one blank, text. */
export function taskLineWithText(raw: string, text: string): string | null {
  const t = parseTaskLine(raw);
  if (!t) return null;
  return `${t.indent}${t.marker} [${t.state}] ${text}`;
}
