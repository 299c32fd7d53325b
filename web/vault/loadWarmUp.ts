// Notes of the shapes a vault holds, for a load worker to run its code on while the first bytes
// of its part are on their way: the engine compiles a function well only once it has run many
// times, and a worker otherwise spends its first few hundred notes in slow code.

const encoder = new TextEncoder();

/** Some hundred small notes: front matter of several kinds, headings, links, tasks, lists, other scripts. */
export function warmUpNotes(count = 300): { path: string; bytes: Uint8Array }[] {
  const notes: { path: string; bytes: Uint8Array }[] = [];
  for (let i = 0; i < count; i++) {
    let front = "";
    if (i % 5 === 1) front = `---\ntitle: "Quoted ${i}: a title"\ntags:\n  - one\n  - two\n---\n\n`;
    else if (i % 11 === 2) front = `---\ntype: source\nsource_title: Source ${i}\nsource_url: https://example.com/${i}\ncreated: 2024-05-0${i % 9} 10:00\n---\n`;
    else if (i % 5 !== 0) front = `---\ntitle: ${2000 + i} note rêve\ntags: [work, t${i % 7}]\ncreated: 2024-03-${10 + (i % 19)}\n---\n\n`;
    const lines = [
      i % 3 === 0 ? `# Heading ${i}` : `Some words before a heading ${i}.`,
      "",
      `See [[area-${i % 13}/topic/note-${i}]], [[other ${i % 17}|shown]] and [[  spaced  ]] — ✓ ${"lorem ipsum dolor ".repeat(1 + (i % 6))}`,
      "",
      `- [ ] a task ${i} !high`,
      `- [x] done ${i}`,
      `* a plain item`,
      `  + [X] nested ${i}`,
      `1. numbered`,
      "",
      `> a quote with [[link ${i}]]`,
      "",
      `日本語のテキスト ${i} и немного кириллицы 🌊`,
    ];
    notes.push({ path: `/warm-up/${i}.md`, bytes: encoder.encode(front + lines.join(i % 4 === 0 ? "\r\n" : "\n")) });
  }
  return notes;
}
