// Task priorities: one emoji at the front of a task's text, read and written the same way by the
// Tasks view, the morning digest and the Kanban card.

export type Priority = "highest" | "high" | "medium" | "normal" | "low" | "lowest";

export interface ParsedPriority {
  priority: Priority;
  /** The task text without its priority emoji. */
  text: string;
}

export interface PriorityStyle {
  /** Colour of the 4-pixel left border of a task row or card; transparent for "normal". */
  border: string;
  /** Colour of the badge. */
  badgeBg: string;
  /** The badge's one character. */
  glyph: string;
  /** The priority's name in menus, headings and tooltips. */
  label: string;
}

/** Each emoji is one code point, written without a variation selector. */
export const PRIORITY_EMOJI: Readonly<Record<Exclude<Priority, "normal">, string>> = Object.freeze({
  highest: "\u{1F53A}",
  high: "\u23EB",
  medium: "\u{1F53C}",
  low: "\u{1F53D}",
  lowest: "\u23EC",
});

/** Emoji back to priority. Insertion order decides which emoji wins when a text holds several. */
export const EMOJI_PRIORITY: ReadonlyMap<string, Exclude<Priority, "normal">> = new Map([
  [PRIORITY_EMOJI.highest, "highest"],
  [PRIORITY_EMOJI.high, "high"],
  [PRIORITY_EMOJI.medium, "medium"],
  [PRIORITY_EMOJI.low, "low"],
  [PRIORITY_EMOJI.lowest, "lowest"],
]);

/** Sort rank, highest first. */
export const PRIORITY_WEIGHT: Readonly<Record<Priority, number>> = Object.freeze({
  highest: 5,
  high: 4,
  medium: 3,
  normal: 2,
  low: 1,
  lowest: 0,
});

/** The order of every priority menu and picker. */
export const PRIORITY_ORDER: readonly Priority[] = Object.freeze(["highest", "high", "medium", "normal", "low", "lowest"]);

/**
 * The "normal" badge is the one colour that differs between the themes; `PriorityBadge` sets this
 * custom property for the dark theme, and the fallback is the light colour.
 */
export const NORMAL_BADGE_VAR = "--priority-normal-badge";

export const PRIORITY_STYLE: Readonly<Record<Priority, PriorityStyle>> = Object.freeze({
  highest: { border: "oklch(63.7% 0.237 25.331)", badgeBg: "oklch(63.7% 0.237 25.331)", glyph: "!", label: "Highest" },
  high: { border: "oklch(70.5% 0.213 47.604)", badgeBg: "oklch(70.5% 0.213 47.604)", glyph: "H", label: "High" },
  medium: { border: "oklch(82.8% 0.189 84.429)", badgeBg: "oklch(82.8% 0.189 84.429)", glyph: "M", label: "Medium" },
  normal: { border: "transparent", badgeBg: `var(${NORMAL_BADGE_VAR}, oklch(87% 0 0))`, glyph: "\u00B7", label: "Normal" },
  low: { border: "oklch(74.6% 0.16 232.661)", badgeBg: "oklch(74.6% 0.16 232.661)", glyph: "L", label: "Low" },
  lowest: { border: "oklch(70.4% 0.04 256.788)", badgeBg: "oklch(70.4% 0.04 256.788)", glyph: "\u2212", label: "Lowest" },
});

// JavaScript's \s is exactly the white space set of the priority rules (blanks, tabs, line ends,
// the Unicode space separators, U+FEFF).
const whiteSpaceRuns = /\s+/g;

function collapse(text: string): string {
  return text.replace(whiteSpaceRuns, " ").trim();
}

/**
 * The priority of a task text and the text without its emoji. The first emoji in priority order
 * wins and only its first occurrence is removed; the text is then collapsed and trimmed. Without
 * any emoji the text comes back untouched.
 */
export function parsePriority(text: string): ParsedPriority {
  for (const [emoji, priority] of EMOJI_PRIORITY) {
    const at = text.indexOf(emoji);
    if (at < 0) continue;
    return { priority, text: collapse(text.slice(0, at) + text.slice(at + emoji.length)) };
  }
  return { priority: "normal", text };
}

/** The task text with exactly this priority: every emoji removed, collapsed, the new one first. */
export function setPriority(text: string, priority: Priority): string {
  let rest = text;
  for (const emoji of EMOJI_PRIORITY.keys()) rest = rest.split(emoji).join("");
  rest = collapse(rest);
  return priority === "normal" ? rest : `${PRIORITY_EMOJI[priority]} ${rest}`;
}
