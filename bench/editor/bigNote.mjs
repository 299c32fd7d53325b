// A large note made of everything the rich editor holds (headings, paragraphs with marks, links
// and wikilinks, lists, task lists, callouts, comments, tables, code), in a fixed pattern.
const WORDS = ["tide", "harbour", "note", "idea", "plan", "river", "stone", "lantern", "draft", "meeting", "budget", "garden"];

export function bigNote(size = 1_000_000) {
  let n = 0;
  const w = (k) => Array.from({ length: k }, () => WORDS[n++ % WORDS.length]).join(" ");
  const blocks = [
    (i) => `## Section ${i}`,
    () => `${w(12)} *${w(2)}* and **${w(2)}**, \`${w(1)}\`, [${w(2)}](https://example.com/${w(1)}) and [[projects/${w(1)}|${w(1)}]].\n${w(14)}`,
    () => `- ${w(6)}\n- ${w(5)} [[${w(1)}]]\n- ${w(7)}`,
    () => `1. ${w(5)}\n2. ${w(6)}\n3. ${w(4)}`,
    () => `- [ ] ${w(6)} [[${w(1)}]]\n- [x] ${w(5)}\n- [ ] ${w(4)}`,
    () => `> [!note] ${w(2)}\n> ${w(12)}\n>\n> ${w(8)}`,
    () => `<!-- ${w(10)} -->`,
    () => `| ${w(1)} | ${w(1)} | ${w(1)} |\n| --- | --- | --- |\n| ${w(2)} | ${w(1)} | [[${w(1)}]] |\n| ${w(1)} | ${w(3)} | ${w(1)} |`,
    () => `\`\`\`js\nconst ${w(1)} = "${w(3)}";\n\`\`\``,
    () => `> ${w(15)}`,
  ];
  let text = "---\ntitle: Big note\ntags: [bench]\n---\n\n";
  for (let i = 0; text.length < size; i++) text += `${blocks[i % blocks.length](i)}\n\n`;
  return `${text}Last paragraph END-OF-NOTE\n`;
}
