import { describe, expect, it } from "vitest";
import { NoteWriter } from "./noteWriter";

/** A disk whose writes finish only when the test says so. */
function slowDisk() {
  const files = new Map<string, string>();
  const pending: { path: string; text: string; finish: (ok?: boolean) => void }[] = [];
  let running = 0;
  let maxRunningPerFile = 0;
  const perFile = new Map<string, number>();
  const write = (path: string, text: string) =>
    new Promise<void>((resolve, reject) => {
      running++;
      perFile.set(path, (perFile.get(path) ?? 0) + 1);
      maxRunningPerFile = Math.max(maxRunningPerFile, perFile.get(path)!);
      pending.push({
        path,
        text,
        finish: (ok = true) => {
          running--;
          perFile.set(path, perFile.get(path)! - 1);
          if (ok) {
            files.set(path, text);
            resolve();
          } else reject(new Error(`disk full: ${path}`));
        },
      });
    });
  const next = async () => {
    await new Promise((r) => setTimeout(r, 0));
    return pending.shift()!;
  };
  return { files, pending, write, next, get running() { return running; }, get maxRunningPerFile() { return maxRunningPerFile; } };
}

describe("NoteWriter", () => {
  it("writes one text at a time per file and ends with the newest, skipping those in between", async () => {
    const disk = slowDisk();
    const writer = new NoteWriter(disk.write);
    const first = writer.save("/v/a.md", "one");
    const second = writer.save("/v/a.md", "two");
    const third = writer.save("/v/a.md", "three");

    const w1 = await disk.next();
    expect(w1.text).toBe("one");
    expect(disk.pending).toHaveLength(0); // the others wait for it
    w1.finish();
    expect(await first).toBe("written");
    expect(await second).toBe("superseded");

    const w3 = await disk.next();
    expect(w3.text).toBe("three");
    w3.finish();
    expect(await third).toBe("written");
    expect(disk.files.get("/v/a.md")).toBe("three");
    expect(disk.maxRunningPerFile).toBe(1);
  });

  it("keeps a failure to the text that failed, and the newer text still lands", async () => {
    const disk = slowDisk();
    const writer = new NoteWriter(disk.write);
    const older = writer.save("/v/a.md", "older");
    const newer = writer.save("/v/a.md", "newer");
    (await disk.next()).finish(false);
    await expect(older).rejects.toThrow("disk full");
    (await disk.next()).finish();
    expect(await newer).toBe("written");
    expect(disk.files.get("/v/a.md")).toBe("newer");
  });

  it("lets different files write side by side, and idle waits for all of them", async () => {
    const disk = slowDisk();
    const writer = new NoteWriter(disk.write);
    void writer.save("/v/a.md", "A");
    void writer.save("/v/b.md", "B");
    await new Promise((r) => setTimeout(r, 0));
    expect(disk.running).toBe(2);

    let idleA = false;
    let idleAll = false;
    void writer.idle("/v/a.md").then(() => (idleA = true));
    void writer.idle().then(() => (idleAll = true));
    disk.pending.find((p) => p.path === "/v/a.md")!.finish();
    await new Promise((r) => setTimeout(r, 0));
    expect([idleA, idleAll]).toEqual([true, false]);
    disk.pending.find((p) => p.path === "/v/b.md")!.finish();
    await new Promise((r) => setTimeout(r, 0));
    expect(idleAll).toBe(true);
  });
});
