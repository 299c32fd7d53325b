import { describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryVault } from "../tasks/testing/memoryVault";
import { MORNING_COFFEE_SYSTEM_PROMPT } from "./prompts";
import { TASKS_FACT, taskLinesOf } from "../tasks/vaultTasks";
import { CoffeeModel, gatherCoffeeContext, RECENT_FACT, recentNoteOf, renderCoffeeContext } from "./coffee";
import { fakeServices } from "./testing";

const HIGHEST = "\u{1F53A}";
const LOW = "\u{1F53D}";
const now = () => new Date("2026-03-14T09:00:00Z");

/** The vault behind the worked example: one highest and one low task, five plain, three done, two dated notes. */
const EXAMPLE = {
  "projects/launch.md": `# Launch\n\n- [ ] ${HIGHEST} Ship the beta\n- [ ] Draft the post\n- [x] Book the room\n`,
  "home.md": `- [ ] Water the plants ${LOW}\n- [ ] a\n- [ ] b\n- [ ] c\n- [ ] f\n- [x] d\n- [x] e\n`,
  "raw/agent-skills.md": "---\ntype: source\ncreated: 2026-03-12\nsource_title: Agent Skills\ntags: [ai, agents]\n---\n# Skills\n",
  "wiki/analyses/2026-03-13-launch-risks.md": "---\ntype: analysis\ncreated: 2026-03-11T10:00:00Z\n---\n\n# Launch risks\n",
  "undated.md": "# No date\n",
};

function vaultWith(files: Record<string, string>) {
  const v = memoryVault(files, "/v", { [TASKS_FACT]: taskLinesOf, [RECENT_FACT]: recentNoteOf });
  const notes = { exists: (p: string) => v.fs.exists(p), mkdir: (p: string, o: { recursive: boolean }) => v.fs.mkdir(p, o), create: (p: string, t: string) => v.notes.create(p, t) };
  return { ...v, creation: notes };
}

describe("Vevodad Uvazir context", () => {
  it("the vault context text of the worked example", async () => {
    const v = vaultWith(EXAMPLE);
    const context = await gatherCoffeeContext("/v", v.index, now());
    expect(renderCoffeeContext(context)).toBe(
      [
        "TODAY: 2026-03-14",
        "",
        "PRIORITIZED TASKS (2):",
        "[highest] Ship the beta  —  [[projects/launch]]",
        "[low] Water the plants  —  [[home]]",
        "",
        "UNPRIORITIZED TASKS: 5 open",
        "",
        "RECENTLY COMPLETED: 3",
        "",
        "RECENTLY EDITED NOTES (2):",
        "- [[raw/agent-skills]] — Agent Skills  tags: ai, agents",
        "- [[wiki/analyses/2026-03-13-launch-risks]] — Launch risks",
      ].join("\n"),
    );
  });

  it.each([
    ["an empty vault", {}, "TODAY: 2026-03-14"],
    ["open tasks without priorities", { "a.md": "- [ ] one\n- [ ] two\n" }, "TODAY: 2026-03-14\n\nUNPRIORITIZED TASKS: 2 open"],
    [
      "a bad updated hides a good created; null updated falls back to created; dates order newest first",
      {
        "a.md": "---\nupdated: someday\ncreated: 2026-03-01\n---\n",
        "b.md": "---\nupdated: null\ncreated: 2026-03-02\ntitle: B\n---\n",
        "c.md": "---\nupdated: 2026-03-05T08:00:00+02:00\n---\n# C\n",
        "d.md": "---\ncreated: 0\n---\n",
        "e.md": "---\ncreated: 2026\n---\n",
      },
      "TODAY: 2026-03-14\n\nRECENTLY EDITED NOTES (2):\n- [[c]] — C\n- [[b]] — B",
    ],
  ])("%s", async (_, files, text) => {
    const v = vaultWith(files as Record<string, string>);
    expect(renderCoffeeContext(await gatherCoffeeContext("/v", v.index, now()))).toBe(text);
  });

  it("fifteen dated notes: the heading counts 12 and eight lines follow", async () => {
    const files = Object.fromEntries(Array.from({ length: 15 }, (_, i) => [`n${String(i).padStart(2, "0")}.md`, `---\ncreated: 2026-03-${String(i + 1).padStart(2, "0")}\n---\n`]));
    const v = vaultWith(files);
    const context = await gatherCoffeeContext("/v", v.index, now());
    expect(context.recentNotes).toHaveLength(12);
    const lines = renderCoffeeContext(context).split("\n");
    expect(lines[2]).toBe("RECENTLY EDITED NOTES (12):");
    expect(lines.slice(3)).toEqual(["n14", "n13", "n12", "n11", "n10", "n09", "n08", "n07"].map((n) => `- [[${n}]] — ${n}`));
  });
});

describe("Vevodad Uvazir brew and brief", () => {
  it("brews with the context block, saves the exact brief, and a second save takes -2", async () => {
    const v = vaultWith(EXAMPLE);
    const { services, runs } = fakeServices({ kind: "local", apiKey: "k" }, { answer: "  You keep circling [[projects/launch]].\n" });
    const model = new CoffeeModel({ services, vaultPath: "/v", index: v.index, notes: v.creation, now });
    await model.brew();
    expect(model.state.phase).toBe("done");
    expect(runs[0].feature).toBe("morning_coffee");
    expect(runs[0].request.system).toBe(MORNING_COFFEE_SYSTEM_PROMPT);
    const blocks = runs[0].request.messages[0].content as { text: string }[];
    expect(blocks[0].text).toBe(`VAULT CONTEXT:\n\n${renderCoffeeContext(model.state.context!)}`);

    expect(await model.save()).toBe("/v/wiki/meta/daily-briefs/coffee-2026-03-14.md");
    expect(v.text("wiki/meta/daily-briefs/coffee-2026-03-14.md")).toBe(
      [
        "---",
        "type: meta",
        "created: 2026-03-14",
        "kind: daily-brief",
        "---",
        "",
        "# Vevodad Uvazir — 2026-03-14",
        "",
        "You keep circling [[projects/launch]].",
        "",
        `## ${HIGHEST} Highest`,
        "",
        "- [ ] Ship the beta  —  from [[projects/launch]]",
        "",
        `## ${LOW} Low`,
        "",
        "- [ ] Water the plants  —  from [[home]]",
        "",
        "## Unprioritized (5)",
        "",
        "- [ ] Draft the post  —  from [[projects/launch]]",
        "- [ ] a  —  from [[home]]",
        "- [ ] b  —  from [[home]]",
        "- [ ] c  —  from [[home]]",
        "- [ ] f  —  from [[home]]",
      ].join("\n") + "\n",
    );
    expect(await model.save()).toBe("/v/wiki/meta/daily-briefs/coffee-2026-03-14-2.md");
    expect(v.index.snapshot().entry("/v/wiki/meta/daily-briefs/coffee-2026-03-14-2.md")).toBeDefined();
  });

  it("an empty vault's brief ends with the observation and an empty line", async () => {
    const v = vaultWith({});
    const { services } = fakeServices({ kind: "local", apiKey: "k" }, { answer: "Quiet vault." });
    const model = new CoffeeModel({ services, vaultPath: "/v", index: v.index, notes: v.creation, now });
    await model.brew();
    const path = (await model.save())!;
    expect(v.fs.text(path)).toBe("---\ntype: meta\ncreated: 2026-03-14\nkind: daily-brief\n---\n\n# Vevodad Uvazir — 2026-03-14\n\nQuiet vault.\n\n");
  });

  it.each([
    ["no route", { kind: "none", reason: "Add a key." } as const, {}],
    ["a failed stream", { kind: "local", apiKey: "k" } as const, { answer: "Half an answer", fail: new Error("Overloaded") }],
  ])("%s ends in error and saves nothing", async (_, route, outcome) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const v = vaultWith(EXAMPLE);
    const { services, runs } = fakeServices(route, outcome);
    const model = new CoffeeModel({ services, vaultPath: "/v", index: v.index, notes: v.creation, now });
    await model.brew();
    expect(model.state.phase).toBe("error");
    expect(runs).toHaveLength(route.kind === "none" ? 0 : 1);
    expect(await model.save()).toBeNull();
    expect(await v.fs.exists("/v/wiki/meta")).toBe(false);
  });
});
