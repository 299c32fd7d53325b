import { describe, expect, it, vi } from "vitest";
import { parseFrontmatter } from "../vault/catalog";
import { STORY_MODE_SYSTEM_PROMPT } from "./prompts";
import { StoryModel } from "./story";
import { fakeServices, memoryNotes } from "./testing";

const catalog = [{ path: "/v/raw/skills.md", slug: "raw/skills", title: "Skills", tags: ["ai"], body: "Skills are folders." }];
const now = () => new Date("2026-03-14T08:00:00Z");
const local = { kind: "local", apiKey: "sk" } as const;

function setUp(outcome: { answer?: string; fail?: Error } = { answer: "Skills help [[raw/skills]].\n" }, route: Parameters<typeof fakeServices>[0] = local) {
  const { services, runs } = fakeServices(route, outcome);
  const vault = memoryNotes();
  const model = new StoryModel("/v");
  const deps = { services, catalog: async () => catalog, notes: vault.notes, now };
  return { model, deps, runs, vault };
}

describe("Story Mode", () => {
  it("asks with the catalogue block and the trimmed question, and saves the exact analysis note", async () => {
    const { model, deps, runs, vault } = setUp();
    model.setQuestion("  Why skills?\n");
    await model.ask(deps);
    expect(runs).toHaveLength(1);
    expect(runs[0].feature).toBe("story_mode");
    expect(runs[0].request.system).toBe(STORY_MODE_SYSTEM_PROMPT);
    expect(runs[0].request.messages[0].content).toEqual([
      { type: "text", text: "ATLAS CATALOG:\n\n=== [[raw/skills]] — Skills — tags: ai ===\nSkills are folders.", cache_control: { type: "ephemeral" } },
      { type: "text", text: "QUESTION: Why skills?" },
    ]);
    expect(model.state).toMatchObject({ phase: "done", output: "Skills help [[raw/skills]].\n", error: null });

    const path = await model.save(deps);
    expect(path).toBe("/v/wiki/analyses/2026-03-14-why-skills.md");
    expect(vault.files.get(path!)).toBe(
      '---\ntype: analysis\ncreated: 2026-03-14\nquestion: "Why skills?"\n---\n\n# Why skills?\n\nSkills help [[raw/skills]].\n',
    );
    expect(vault.folders).toEqual(new Set(["/v/wiki/analyses"]));
    expect(await model.save(deps)).toBe("/v/wiki/analyses/2026-03-14-why-skills-2.md");
    expect(model.state.phase).toBe("saved");
  });

  it("saves the question that was asked, escaped, even after the field changed", async () => {
    const { model, deps, vault } = setUp();
    const asked = 'Where is "C:\\temp"?\n---\nreally';
    model.setQuestion(asked);
    await model.ask(deps);
    model.setQuestion("something else entirely");
    const path = (await model.save(deps))!;
    const text = vault.files.get(path)!;
    expect(parseFrontmatter(text).data).toMatchObject({ type: "analysis", question: asked });
    expect(parseFrontmatter(text).body).toBe('# Where is "C:\\temp"? --- really\n\nSkills help [[raw/skills]].\n');
    expect(path).toBe("/v/wiki/analyses/2026-03-14-where-is-c-temp-really.md");
  });

  it("a question without a–z or 0–9 is named story-<epoch ms>", async () => {
    const { model, deps } = setUp();
    model.setQuestion("日本語の質問");
    await model.ask(deps);
    expect(await model.save(deps)).toBe(`/v/wiki/analyses/2026-03-14-story-${now().getTime()}.md`);
  });

  it.each([
    ["a blank question", "   ", local, { answer: "x" }],
    ["no route", "Why?", { kind: "none", reason: "Add a key." } as const, { answer: "x" }],
  ])("%s sends nothing and saves nothing", async (_, question, route, outcome) => {
    const { model, deps, runs, vault } = setUp(outcome, route);
    model.setQuestion(question);
    await model.ask(deps);
    expect(runs).toHaveLength(0);
    expect(model.state.phase).toBe("idle");
    expect(model.state.notice).toEqual(route.kind === "none" ? route : null);
    expect(await model.save(deps)).toBeNull();
    expect(vault.files.size).toBe(0);
  });

  it("a failed stream keeps the partial answer, shows the error and cannot be saved", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { model, deps, vault } = setUp({ answer: "Partial answer", fail: new Error("Overloaded") });
    model.setQuestion("Why?");
    await model.ask(deps);
    expect(model.state).toMatchObject({ phase: "error", error: "Error: Overloaded", output: "Partial" });
    expect(await model.save(deps)).toBeNull();
    expect(vault.files.size).toBe(0);
  });
});
