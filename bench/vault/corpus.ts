// The benchmark vault: 10,000 generated notes in 120 folders, plus image files and a dot-folder
// that the tree leaves out. The same seed always gives the same vault.
import { NoteGenerator, seededRandom } from "../../web/vault/testing/noteCorpus";

export interface BenchVault {
  /** Folders holding notes, relative to the vault. */
  folders: string[];
  /** Relative path (with ".md") and text of every note, in order. */
  notes: { path: string; text: string }[];
  /** Files that are not notes. */
  others: { path: string; bytes: Uint8Array | string }[];
  /** A further note of the same kind; each call continues the generator. */
  another(i: number): string;
}

export function benchVault(count = 10_000, seed = 2024): BenchVault {
  const gen = new NoteGenerator(seededRandom(seed));
  // 20 top-level folders with 5 sub-folders each.
  const folders: string[] = [];
  for (let i = 0; i < 20; i++) {
    folders.push(`area-${i}`);
    for (let j = 0; j < 5; j++) folders.push(`area-${i}/topic-${j}`);
  }
  const slugs = Array.from({ length: count }, (_, i) => `${folders[i % folders.length]}/note-${i}`);

  const noteText = (i: number): string => {
    const links = Array.from({ length: 6 }, () => `[[${gen.pick(slugs)}]]`).join(", ");
    const tasks = Array.from({ length: 5 }, (_, k) => `- [${k % 3 === 0 ? "x" : " "}] ${gen.words(6)} [[${gen.pick(slugs)}]]`).join("\n");
    const parts = [
      `---\ntitle: ${gen.words(3)}\ntags: [${gen.pick(["work", "home"])}, ${gen.pick(["idea", "log"])}]\ncreated: 2024-03-${String((i % 28) + 1).padStart(2, "0")}\n---\n`,
      `# Note ${i}\n\nSee ${links}.\n\n${tasks}`,
    ];
    let text = parts.join("\n");
    while (text.length < 5000) text += `\n\n${gen.block()}`;
    return text + "\n";
  };

  const notes = slugs.map((slug, i) => ({ path: `${slug}.md`, text: noteText(i) }));
  const others: BenchVault["others"] = [];
  for (let i = 0; i < 20; i++) others.push({ path: `area-${i}/attachments/image-${i}.png`, bytes: new Uint8Array(2048) });
  others.push({ path: ".tidewright/sync-manifest.json", bytes: "{}" });
  return { folders, notes, others, another: noteText };
}
