// A vault index over notes held in memory, for component tests that read the index.
import type { TreeNode } from "../files";
import { VaultIndex } from "../vaultIndex";

export interface FakeNote {
  title: string;
  body?: string;
  tags?: string[];
}

/** The text of a note whose catalogue entry has exactly this title, body and tags. */
export function noteText({ title, body = "", tags = [] }: FakeNote): string {
  return `---\ntitle: ${JSON.stringify(title)}\ntags: ${JSON.stringify(tags)}\n---\n${body}`;
}

/**
 * An index of `vaultPath` whose notes are `files` (absolute path → text), listed flat in the
 * given order. `load` is not called; `gate` holds the reading of the notes until it resolves.
 */
export function memoryIndex(vaultPath: string, files: Map<string, string>, gate?: Promise<void>): VaultIndex {
  const loadTree = async (): Promise<TreeNode> => ({
    kind: "dir",
    name: vaultPath.slice(vaultPath.lastIndexOf("/") + 1),
    path: vaultPath,
    children: [...files.keys()].map((path) => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path })),
  });
  return new VaultIndex(vaultPath, {
    loadTree,
    readVault: async () => {
      const tree = await loadTree();
      await gate;
      return { tree, texts: new Map(files) };
    },
  });
}
