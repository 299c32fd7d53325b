import { describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);

import { memoryVault } from "./testing/memoryVault";
import { TasksModel, countTasks, groupTasksByNote, type TasksModelDeps } from "./tasksModel";
import { collectVaultTasks, setTaskChecked, setTaskText, type TaskLineEditResult, type VaultTask } from "./vaultTasks";

const HIGH = "\u23EB";
const MEDIUM = "\u{1F53C}";

function task(path: string, noteTitle: string, lineIndex: number, text: string, checked = false): VaultTask {
  return { path, slug: path.slice(3, -3), noteTitle, lineIndex, text, checked, raw: `- [${checked ? "x" : " "}] ${text}` };
}

describe("groupTasksByNote", () => {
  it("groups by note, sorts by title, keeps tree order for equal titles and line order inside", () => {
    const tasks = [
      task("/v/b/same.md", "Same", 1, "1"),
      task("/v/zeta.md", "zeta", 0, "2"),
      task("/v/b/same.md", "Same", 4, "3"),
      task("/v/a-same.md", "Same", 2, "4"),
      task("/v/Alpha.md", "Alpha", 0, "5"),
    ];
    const groups = groupTasksByNote(tasks, new Intl.Collator("en"));
    expect(groups.map((g) => [g.path, g.items.map((t) => t.text)])).toEqual([
      ["/v/Alpha.md", ["5"]],
      ["/v/b/same.md", ["1", "3"]],
      ["/v/a-same.md", ["4"]],
      ["/v/zeta.md", ["2"]],
    ]);
    expect(countTasks([...tasks, task("/v/x.md", "x", 0, "d", true)])).toEqual({ open: 5, done: 1, all: 6 });
  });
});

/** A model over a real in-memory vault; `gate` holds writes back until released. */
async function setup(files: Record<string, string>) {
  const v = memoryVault(files);
  const logError = vi.fn();
  let gate: Promise<void> | null = null;
  const held = <T>(run: () => Promise<T>) => (gate ? gate.then(run) : run());
  const deps: TasksModelDeps = {
    collect: () => collectVaultTasks(v.index),
    setChecked: (t, c) => held(() => setTaskChecked(v.notes, t, c)),
    setText: (t, s) => held(() => setTaskText(v.notes, t, s)),
    logError,
  };
  const model = new TasksModel(deps);
  await model.load();
  const shown = (text: string) => model.getState().tasks!.find((t) => t.text.includes(text))!;
  let release = () => {};
  const hold = () => {
    gate = new Promise<void>((r) => (release = r));
  };
  return { v, model, shown, logError, hold, release: () => release(), deps };
}

describe("TasksModel", () => {
  it("shows a tick at once, then keeps it with the written line", async () => {
    const s = await setup({ "n.md": "# N\n- [ ] a\n" });
    s.hold();
    const done = s.model.toggle(s.shown("a"));
    expect(s.shown("a")).toMatchObject({ checked: true, raw: "- [x] a" });
    expect(s.v.text("n.md")).toBe("# N\n- [ ] a\n");
    s.release();
    await done;
    expect(s.shown("a")).toMatchObject({ checked: true, raw: "- [x] a" });
    expect(s.v.text("n.md")).toBe("# N\n- [x] a\n");
    expect(s.model.getState().notice).toBeNull();
  });

  it("rolls a refused tick back and says why", async () => {
    const s = await setup({ "n.md": "# N\n- [ ] a\n" });
    s.v.fs.addFile(s.v.path("n.md"), "inserted\n# N\n- [ ] a\n");
    await s.model.toggle(s.shown("a"));
    expect(s.shown("a")).toMatchObject({ checked: false, raw: "- [ ] a" });
    expect(s.model.getState().notice).toBe('Not changed: this line of "N" was edited elsewhere since the tasks were loaded.');
    expect(s.v.text("n.md")).toBe("inserted\n# N\n- [ ] a\n");
  });

  it("rolls a failed priority change back, logs it and shows the error", async () => {
    const s = await setup({ "n.md": `- [ ] ${MEDIUM} buy milk\n` });
    const failing = new TasksModel({ ...s.deps, setText: async () => Promise.reject(new Error("disk full")) });
    await failing.load();
    const before = failing.getState().tasks![0];
    await failing.choosePriority(before, "high");
    expect(failing.getState().tasks![0]).toEqual(before);
    expect(failing.getState().notice).toBe("Error: disk full");
    expect(s.logError).toHaveBeenCalledWith("Failed to set priority", expect.any(Error));
  });

  it("writes a tick and an immediate priority change both, in order", async () => {
    const s = await setup({ "n.md": "- [ ] call mom\n" });
    s.hold();
    const tick = s.model.toggle(s.shown("call"));
    const prio = s.model.choosePriority(s.shown("call"), "high");
    expect(s.shown("call")).toMatchObject({ checked: true, text: `${HIGH} call mom`, raw: `- [x] ${HIGH} call mom` });
    s.release();
    await Promise.all([tick, prio]);
    expect(s.v.text("n.md")).toBe(`- [x] ${HIGH} call mom\n`);
    expect(s.shown("call")).toMatchObject({ checked: true, text: `${HIGH} call mom`, raw: `- [x] ${HIGH} call mom` });
  });

  it("rewrites to the one-emoji form even for the current priority, and does nothing when already so", async () => {
    const s = await setup({ "n.md": `- [ ] call ${HIGH} mom\n- [ ] ${HIGH} done\n` });
    const setText = vi.spyOn(s.deps, "setText");
    const m = new TasksModel(s.deps);
    await m.load();
    await m.choosePriority(m.getState().tasks![0], "high");
    await m.choosePriority(m.getState().tasks![1], "high");
    expect(setText).toHaveBeenCalledTimes(1);
    expect(s.v.text("n.md")).toBe(`- [ ] ${HIGH} call mom\n- [ ] ${HIGH} done\n`);
  });

  it("builds the row's line the way the write does, empty text and $ patterns included", async () => {
    const s = await setup({ "n.md": `-   [ ]   ${MEDIUM}\n- [ ] pay $& now\n` });
    s.hold();
    const a = s.model.choosePriority(s.shown(MEDIUM), "normal");
    const b = s.model.choosePriority(s.shown("pay"), "high");
    const optimistic = s.model.getState().tasks!.map((t) => t.raw);
    s.release();
    await Promise.all([a, b]);
    expect(optimistic).toEqual(["- [ ] ", `- [ ] ${HIGH} pay $& now`]);
    expect(s.model.getState().tasks!.map((t) => t.raw)).toEqual(optimistic);
    expect(s.v.text("n.md")).toBe(`- [ ] \n- [ ] ${HIGH} pay $& now\n`);
  });

  it("shows the load error as text and drops results after it was disposed", async () => {
    const failing = new TasksModel({
      collect: async () => Promise.reject(new Error("Permission denied")),
      setChecked: async (): Promise<TaskLineEditResult> => ({ ok: true, newRaw: "" }),
      setText: async (): Promise<TaskLineEditResult> => ({ ok: true, newRaw: "" }),
    });
    await failing.load();
    expect(failing.getState().error).toBe("Error: Permission denied");

    let resolve!: (t: VaultTask[]) => void;
    const late = new TasksModel({ ...failing["deps"], collect: () => new Promise((r) => (resolve = r)) });
    const loading = late.load();
    late.dispose();
    resolve([task("/v/a.md", "a", 0, "x")]);
    await loading;
    expect(late.getState().tasks).toBeNull();
  });
});
