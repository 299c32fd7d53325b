/**
 * A deterministic generator of note texts: front matter, headings, paragraphs with inline
 * formatting and escapes, lists, task blocks, quotes, callouts, comments, code and tables.
 * The same seed always gives the same notes.
 */

export type Random = () => number;

/** mulberry32: a small seeded generator, uniform in [0, 1). */
export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = [
  "tide", "harbour", "note", "idea", "plan", "river", "stone", "lantern", "café", "naïve", "Überblick",
  "日本語", "rêve", "draft", "meeting", "budget", "garden", "sketch", "42", "2024", "alpha", "beta", "Zeta",
  "snake_case", "a*b", "x_y_z", "C#", "v1.2",
];

export class NoteGenerator {
  constructor(private readonly rnd: Random) {}

  int(min: number, max: number): number {
    return min + Math.floor(this.rnd() * (max - min + 1));
  }

  pick<T>(items: readonly T[]): T {
    return items[Math.floor(this.rnd() * items.length)];
  }

  chance(p: number): boolean {
    return this.rnd() < p;
  }

  word(): string {
    // Words that carry Markdown characters are written escaped, as a user's note would.
    return this.pick(WORDS).replace(/[*_#]/g, (c) => (c === "#" ? c : `\\${c}`));
  }

  words(n: number): string {
    return Array.from({ length: n }, () => this.word()).join(" ");
  }

  /** One inline piece; `inCell` avoids line breaks that a table row cannot hold. */
  inline(inCell = false): string {
    switch (this.int(0, 27)) {
      case 0:
        return `*${this.words(this.int(1, 3))}*`;
      case 1:
        return `**${this.words(this.int(1, 3))}**`;
      case 2:
        return `\`${this.pick(["x = 1", "a\\b", "[[not a link]]", "a|b", "``", "*raw*", "1\\. x"]).replace(/\|/g, inCell ? "\\|" : "|")}\``;
      case 3:
        return `~~${this.words(this.int(1, 2))}~~`;
      case 4: {
        const target = this.pick(["plan", "projects/plan", "daily/2024-03-01", "Ideas & Notes", "a\\-b"]);
        const alias = this.chance(0.4) ? this.pick(["the plan", "see here", "b|c"]) : null;
        const sep = inCell ? "\\|" : "|";
        return alias ? `[[${target}${sep}${alias.replace(/\|/g, sep)}]]` : `[[${target}]]`;
      }
      case 5:
        return `[${this.words(this.int(1, 2))}](${this.pick(["https://example.com/a_b", "https://example.com/(x)", "mailto:a@b.c", "/local/path", "notes.md"])}${this.chance(0.3) ? ' "a title"' : ""})`;
      case 6:
        return this.pick(["<https://example.com>", "https://tidewright.app/x", "www.example.org"]);
      case 7:
        return this.pick(["a\\-b", "\\\\", "x\\\\y", "\\[bracketed\\]", "\\[[not a wikilink]]", "\\~tilde\\~", "5 \\* 3"]);
      case 8:
        return this.pick(["&amp;", "&lt;div&gt;", "&copy; 2024", "fish &amp; chips", "&#42;", "\\&amp;"]);
      case 9:
        return this.pick(["\\<b>not bold\\</b>", "5 < 6", "a > b", "x \\| y", "a ~ b"]);
      case 10:
        return this.pick(["<u>under</u>", "<b>bold</b>", "<em>it</em>", "<s>gone</s>", "<code>c</code>"]);
      case 11:
        return inCell ? "a<br>b" : this.pick(["<br>", "a<br/>b"]);
      case 12:
        return `*${this.word()} **${this.word()}** ${this.word()}*`;
      case 13:
        return this.pick(["1\\. not a list", "\\# not a heading", "\\- not a bullet", "\\+ plus", "\\> not a quote"]);
      case 14:
        // Constructs that send a note to source mode: rare, so most notes open in the editor.
        if (!this.chance(0.1)) return this.words(2);
        return this.pick(["[^1]", "![img](pic.png)", "<span>raw</span>", "a <!-- inline --> b", "[x](javascript:alert(1))"]);
      case 15:
        return this.pick(["\\[ \\] not a box", "\\[x\\](not a link)", "\\[!note\\]", "\\[^x\\]"]);
      default:
        return this.words(this.int(1, 6));
    }
  }

  line(inCell = false): string {
    const parts: string[] = [];
    const n = this.int(1, 4);
    for (let i = 0; i < n; i++) parts.push(this.inline(inCell));
    return parts.join(" ");
  }

  paragraph(): string {
    return Array.from({ length: this.int(1, 3) }, () => this.line()).join("\n");
  }

  heading(): string {
    return `${"#".repeat(this.int(1, 6))} ${this.line()}${this.chance(0.1) ? " ##" : ""}`;
  }

  list(depth = 0, ordered = this.chance(0.4)): string {
    const start = this.chance(0.3) ? this.int(2, 12) : 1;
    const loose = this.chance(0.3);
    const items: string[] = [];
    const n = this.int(1, 4);
    for (let i = 0; i < n; i++) {
      const marker = ordered ? `${start + i}. ` : this.pick(["- ", "* ", "+ "]);
      const pad = " ".repeat(marker.length);
      let item = marker + this.line();
      if (depth < 2 && this.chance(0.25)) item += `\n${indent(this.list(depth + 1), pad)}`;
      if (this.chance(0.15)) item += `\n\n${pad}${this.line()}`;
      items.push(item);
    }
    // One marker style per list: a different bullet would start a new list.
    const bullet = items[0].charAt(0);
    const joined = items.map((it) => (ordered ? it : bullet + it.slice(1))).join(loose ? "\n\n" : "\n");
    return joined;
  }

  tasks(): string {
    return Array.from({ length: this.int(1, 4) }, () => {
      const marker = this.pick(["-", "-", "*", "+"]);
      const box = this.pick([" ", "x", "X"]);
      return `${marker} [${box}] ${this.chance(0.2) ? this.pick(["a<br>b", "🔼 priority"]) : this.line()}`;
    }).join("\n");
  }

  quote(depth = 0): string {
    const inner = depth < 1 && this.chance(0.3) ? this.block(depth + 1) : this.paragraph();
    return inner
      .split("\n")
      .map((l) => (l === "" ? ">" : `> ${l}`))
      .join("\n");
  }

  callout(depth = 0): string {
    const type = this.pick(["note", "WARNING", "tip", "Info"]);
    const title = this.chance(0.5) ? ` ${this.pick(["Heads up", "1\\. step", "a\\-b [x]", "Résumé"])}` : "";
    const body = this.chance(0.15) ? "" : depth < 1 ? this.block(depth + 1) : this.paragraph();
    const lines = body === "" ? [] : body.split("\n").map((l) => (l === "" ? ">" : `> ${l}`));
    return [`> [!${type}]${title}`, ...lines].join("\n");
  }

  comment(): string {
    return `<!--${this.pick([" todo ", " \\[x\\] a\\-b 1\\. c ", "\nmulti\n\nline\n", " *keep* _this_ ", ""])}-->`;
  }

  code(): string {
    if (this.chance(0.2)) return `    indented ${this.word()}\n    second \\* line`;
    const body = this.pick(["const a = 1;", "```\nnested fence\n```", "a\\-b \\[x\\]", "| a | b |", "<div>html</div>"]);
    return `\`\`\`${this.pick(["", "js", "python"])}\n${body}\n\`\`\``;
  }

  table(): string {
    const cols = this.int(1, 4);
    const header = Array.from({ length: cols }, () => this.words(this.int(1, 2)));
    const align = Array.from({ length: cols }, () => this.pick(["---", ":--", "--:", ":-:"]));
    const rows = Array.from({ length: this.int(1, 3) }, () =>
      Array.from({ length: cols }, () => (this.chance(0.1) ? "" : this.line(true))),
    );
    const row = (cells: string[]) => `| ${cells.join(" | ")} |`;
    return [row(header), row(align), ...rows.map(row)].join("\n");
  }

  frontmatter(): string {
    const lines = [`title: ${this.words(2)}`];
    if (this.chance(0.6)) lines.push(`tags: [${this.word().replace(/\\/g, "")}, plans]`);
    if (this.chance(0.5)) lines.push("created: 2024-03-01");
    return `---\n${lines.join("\n")}\n---\n${"\n".repeat(this.int(0, 2))}`;
  }

  block(depth = 0): string {
    switch (this.int(0, 12)) {
      case 0:
        return this.heading();
      case 1:
      case 2:
        return this.list(depth);
      case 3:
        return this.tasks();
      case 4:
        return this.quote(depth);
      case 5:
        return this.callout(depth);
      case 6:
        return this.comment();
      case 7:
        return this.code();
      case 8:
        return this.table();
      case 9:
        return "---";
      default:
        return this.paragraph();
    }
  }

  note(blocks = this.int(1, 8)): string {
    const parts = Array.from({ length: blocks }, () => this.block());
    return (this.chance(0.4) ? this.frontmatter() : "") + parts.join("\n\n") + "\n";
  }
}

function indent(text: string, pad: string): string {
  return text
    .split("\n")
    .map((l) => (l === "" ? "" : pad + l))
    .join("\n");
}

/** `count` notes from `seed`. */
export function generateNotes(seed: number, count: number): string[] {
  const gen = new NoteGenerator(seededRandom(seed));
  return Array.from({ length: count }, () => gen.note());
}
