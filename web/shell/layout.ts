import type { TreeNode } from "../vault";
import type { SessionState } from "./appState";

export const SIDEBAR_MIN_WIDTH = 200;
export const SIDEBAR_MAX_WIDTH = 560;
export const DEFAULT_SIDEBAR_WIDTH = 320;

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

/** The sidebar layout a stored session gives: values out of range or of the wrong type are ignored. */
export function restoredSidebar(session: Partial<SessionState>): { sidebarWidth: number; sidebarCollapsed: boolean } {
  const w = session.sidebarWidth;
  const validWidth = typeof w === "number" && Number.isFinite(w) && w >= SIDEBAR_MIN_WIDTH && w <= SIDEBAR_MAX_WIDTH;
  return {
    sidebarWidth: validWidth ? w : DEFAULT_SIDEBAR_WIDTH,
    sidebarCollapsed: typeof session.sidebarCollapsed === "boolean" ? session.sidebarCollapsed : false,
  };
}

/** The folders between the vault and the note, outermost first; none for a note outside the vault. */
export function ancestorFolders(vault: string, notePath: string): string[] {
  const prefix = vault.endsWith("/") ? vault : `${vault}/`;
  if (!notePath.startsWith(prefix)) return [];
  const segments = notePath.slice(prefix.length).split("/");
  const out: string[] = [];
  let current = vault.endsWith("/") ? vault.slice(0, -1) : vault;
  for (const seg of segments.slice(0, -1)) {
    current = `${current}/${seg}`;
    out.push(current);
  }
  return out;
}

/** Every folder path of the tree, the root's own included, depth first. */
export function collectFolderPaths(node: TreeNode, out: string[] = []): string[] {
  if (node.kind !== "dir") return out;
  out.push(node.path);
  for (const child of node.children ?? []) collectFolderPaths(child, out);
  return out;
}
