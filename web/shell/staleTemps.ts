// The native atomic write puts its bytes in ".<name>.tw-<16 hex>.tmp" beside the target and then
// renames it over; a crash in between leaves the temporary file behind. When a vault opens,
// nothing of this run is writing into it yet, so every such file there is a leftover. The walk
// that lists the vault for the tree reports them.
import type { FsClient } from "../platform/context";

export const TEMP_FILE = /^\..+\.tw-[0-9a-f]{16}\.tmp$/;

/** Removes the leftover temporary files the vault's listing reported; resolves with those removed. */
export async function removeStaleTempFiles(paths: readonly string[], fs: Pick<FsClient, "remove">): Promise<string[]> {
  const removed: string[] = [];
  for (const path of paths) {
    if (!TEMP_FILE.test(path.slice(path.lastIndexOf("/") + 1))) continue;
    try {
      await fs.remove(path);
      removed.push(path);
    } catch (err) {
      console.warn("[vault] could not remove a leftover temporary file", path, err);
    }
  }
  return removed;
}
