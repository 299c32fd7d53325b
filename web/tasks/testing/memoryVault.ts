/**
 * A vault in memory with the app's real index and note store over it, for the task tests.
 * The test file mocks the file-system client first:
 *
 *   vi.mock("../platform/fs", async () => (await import("../vault/testing/memoryFs")).fsModule);
 */
import { NoteStore, VaultIndex, loadVaultTree, readNote, readVault, sha256Hex } from "../../vault";
import { loadLazyFacts } from "../../vault/lazyFacts";
import { readNativeTasks } from "../../vault/nativeTasks";
import type { NoteExtractor, NoteExtractors } from "../../vault/noteDigest";
import { TASKS_FACT, taskLinesOf } from "../vaultTasks";
import { memoryFs } from "../../vault/testing/memoryFs";

/**
 * `extractors`: the index's per-note facts; by default the tasks, counted in `extracted`, and
 * lazy as in the app: the vault's load leaves them out, the first scan loads them.
 */
export function memoryVault(files: Record<string, string | Uint8Array>, vaultPath = "/v", extractors?: NoteExtractors) {
  const fs = memoryFs;
  fs.reset();
  fs.addDir(vaultPath);
  for (const [rel, content] of Object.entries(files)) fs.addFile(`${vaultPath}/${rel}`, content);
  /** Runs once before the next conditional write: another program's change landing mid-edit. */
  let beforeWrite: (() => void) | null = null;
  const counts = { extracted: 0 };
  const tasks: NoteExtractor = (v, p, t) => (counts.extracted++, taskLinesOf(v, p, t));
  const index = new VaultIndex(vaultPath, {
    loadTree: loadVaultTree,
    readVault,
    readText: readNote,
    extractors: extractors ?? { [TASKS_FACT]: tasks },
    ...(extractors
      ? {}
      : {
          lazyFacts: [TASKS_FACT],
          loadLazyFacts: (v: string) =>
            loadLazyFacts(v, {
              digest: "tasks",
              extractors: { [TASKS_FACT]: tasks },
              fromRecord(record) {
                const { hash, tasks: lines } = readNativeTasks(record);
                return { hash, facts: lines && { [TASKS_FACT]: lines } };
              },
            }),
        }),
  });
  const notes = new NoteStore({
    readBytes: (p) => fs.readTextFileBytes(p),
    // The shell's check: the file must still hold bytes of the expected hash.
    async writeText(p, text, options) {
      const hook = beforeWrite;
      beforeWrite = null;
      hook?.();
      if (options.expectedHash !== undefined) {
        const bytes = fs.bytes(p);
        if (!bytes) throw new Error(`File was deleted on disk: ${p}`);
        if ((await sha256Hex(bytes)) !== options.expectedHash) throw new Error(`File changed on disk: ${p}`);
      }
      await fs.writeTextFile(p, text, { createNew: options.createNew });
    },
    deviceLabel: async () => "test",
    written: (p, text) => index.noteWritten(p, text),
  });
  return {
    fs,
    index,
    /** How many times the tasks of a note were worked out. */
    get extracted() {
      return counts.extracted;
    },
    notes,
    path: (rel: string) => `${vaultPath}/${rel}`,
    text: (rel: string) => fs.text(`${vaultPath}/${rel}`),
    setBeforeWrite(fn: () => void) {
      beforeWrite = fn;
    },
  };
}
