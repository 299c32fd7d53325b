import { describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { MemoryFs } from "../vault/testing/memoryFs";
import { conflictCopyPath, NoteStore } from "../vault/noteStore";
import { sha256Hex, SyncEngine, type SyncFiles, type SyncManifest } from "./syncEngine";

const DAY = new Date(2026, 0, 2, 12);
const ROOT = "/v";
const COPY = conflictCopyPath("n.md", "ash", DAY);

/** Rows by path; `onPeek` runs before each peek answers (what happens meanwhile). */
function backend(rows: Record<string, string>, onPeek: () => void): SupabaseClient {
  const from = () => {
    let path = "";
    const q = {
      select: () => q,
      eq: (col: string, v: string) => ((path = col === "path" ? v : path), q),
      maybeSingle: async () => {
        onPeek();
        const content = rows[path];
        return { data: content === undefined ? null : { content, content_hash: await sha256Hex(content), updated_at: "t2", deleted_at: null }, error: null };
      },
    };
    return q;
  };
  return { from } as unknown as SupabaseClient;
}

function vault(files: Record<string, string>) {
  const fs = new MemoryFs();
  for (const [p, t] of Object.entries(files)) fs.addFile(`${ROOT}/${p}`, t);
  const syncFiles: SyncFiles = {
    exists: (p) => fs.exists(p),
    readDir: (p) => fs.readDir(p),
    readBytes: (p) => fs.readTextFileBytes(p),
    writeText: (p, t) => fs.writeTextFile(p, t),
    mkdir: (p) => fs.mkdir(p, { recursive: true }),
    rename: (a, b) => fs.rename(a, b),
    remove: (p) => fs.remove(p),
  };
  const notes = new NoteStore({ readBytes: (p) => fs.readTextFileBytes(p), writeText: (p, t, o) => fs.writeTextFile(p, t, o), deviceLabel: async () => "ash" });
  return { fs, syncFiles, notes };
}

describe("push, when both sides changed while the run was under way", () => {
  it("never writes the backend's text over a conflict copy the run itself just made", async () => {
    // Both notes were agreed at "base"; since then both were edited here, and (after this run's
    // pull) both rows changed on the backend. Right after the listing the user deletes the old copy,
    // so the copy made for n.md takes its name.
    const v = vault({ "n.md": "my edit of n\n", [COPY]: "my edit of the copy\n" });
    const manifest: SyncManifest = {
      atlasId: "a",
      lastPulledAt: "t1",
      lastPulledId: 1,
      notes: {
        "n.md": { remoteHash: await sha256Hex("base n\n"), remoteUpdatedAt: "t1" },
        [COPY]: { remoteHash: await sha256Hex("base copy\n"), remoteUpdatedAt: "t1" },
      },
    };
    let first = true;
    const client = backend({ "n.md": "their n\n", [COPY]: "their copy\n" }, () => {
      if (first) void v.fs.remove(`${ROOT}/${COPY}`);
      first = false;
    });
    const engine = new SyncEngine({ client, files: v.syncFiles, notes: v.notes, now: () => DAY, warn: () => {} });

    const result = await engine.push({ vaultRoot: ROOT, atlasId: "a", deviceLabel: "ash" }, manifest);

    const texts = v.fs.paths().filter((p) => p.endsWith(".md")).map((p) => v.fs.text(p));
    expect(result.conflicts).toContain(COPY);
    expect(texts).toContain("my edit of n\n");
    expect(texts).toContain("their n\n");
  });
});
