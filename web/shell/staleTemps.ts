// The native atomic write puts its bytes in ".<name>.tw-<16 hex>.tmp" beside the target and then
// renames it over; a crash in between leaves the temporary file behind. When a vault opens,
// nothing of this run is writing into it yet, so every such file there is a leftover.
import type { FsClient } from "../platform/context";

export const TEMP_FILE = /^\..+\.tw-[0-9a-f]{16}\.tmp$/;

/** Removes this app's leftover temporary files in the vault; resolves with their paths. */
export async function removeStaleTempFiles(vault: string, fs: Pick<FsClient, "readDir" | "remove">): Promise<string[]> {
  const removed: string[] = [];
  const folders = [vault];
  for (let dir = folders.pop(); dir !== undefined; dir = folders.pop()) {
    let entries;
    try {
      entries = await fs.readDir(dir);
    } catch (err) {
      console.warn("[vault] could not list", dir, err);
      continue;
    }
    for (const e of entries) {
      const path = `${dir}/${e.name}`;
      // Dot-folders hold no notes (and lie outside what the page may touch).
      if (e.isDirectory && !e.isSymlink && !e.name.startsWith(".")) folders.push(path);
      else if (e.isFile && TEMP_FILE.test(e.name)) {
        try {
          await fs.remove(path);
          removed.push(path);
        } catch (err) {
          console.warn("[vault] could not remove a leftover temporary file", path, err);
        }
      }
    }
  }
  return removed;
}
