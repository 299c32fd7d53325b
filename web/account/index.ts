/**
 * The account and sync services of the running app: the backend client, the sync runs bound to
 * the shell's files, and the deep-link listener.
 */
import { exists, mkdir, readDir, readTextFileBytes, remove, rename, writeTextFile } from "../platform/fs";
import { onOpenUrl } from "../platform/deepLink";
import { openUrl } from "../platform/opener";
import { getDeviceLabel } from "../shell/appState";
import { noteStoreFiles } from "../vault/files";
import { NoteStore } from "../vault/noteStore";
import { handleDeepLinkUrls, signInWithGoogle as startGoogle, type AuthDeps } from "./auth";
import { BACKEND_PUBLISHABLE_KEY, BACKEND_URL, createBackendClient } from "./backendClient";
import { credentialStorage } from "./sessionStorage";
import {
  deleteBackendSessionCredential,
  readBackendSessionCredential,
  storeBackendSessionCredential,
} from "../platform/credentials";
import { absoluteVaultPath } from "./syncEngine";
import { SyncRuns, type PulledChanges } from "./syncRuns";
import type { SyncFiles } from "./syncEngine";

export { absoluteVaultPath };

/** The one client of the hosted backend; made when the page loads. */
export const backendClient = createBackendClient(
  // Unconfigured builds get an address that refuses at once: sign-in then says it failed.
  BACKEND_URL || "http://127.0.0.1:9",
  BACKEND_PUBLISHABLE_KEY || "unset",
  credentialStorage({
    read: () => readBackendSessionCredential(),
    store: (value) => storeBackendSessionCredential(value),
    remove: () => deleteBackendSessionCredential(),
  }),
);
export type { PulledChanges };

const files: SyncFiles = {
  exists,
  readDir,
  readBytes: readTextFileBytes,
  writeText: (path, text) => writeTextFile(path, text),
  mkdir: (path) => mkdir(path, { recursive: true }),
  rename,
  remove: (path) => remove(path),
};

/** Whether the vault holds any note the engine would sync (names only, nothing read). */
async function vaultHasNotes(root: string): Promise<boolean> {
  const walk = async (dir: string): Promise<boolean> => {
    for (const e of await readDir(dir)) {
      if (e.name.startsWith(".")) continue;
      if (e.isFile && e.name.endsWith(".md")) return true;
      if (e.isDirectory && (await walk(`${dir}/${e.name}`))) return true;
    }
    return false;
  };
  return walk(root.replace(/\/+$/, ""));
}

// The engine's own note store: its writes are conditional on what the engine read, so an editor
// save in between is never overwritten, and the editor's saves stay conditional on what the
// editor loaded, so a pulled text is never overwritten by a pending edit either.
const syncNotes = new NoteStore({ ...noteStoreFiles, deviceLabel: () => getDeviceLabel() });

export const syncRuns = new SyncRuns({
  client: backendClient,
  files,
  notes: syncNotes,
  deviceLabel: () => getDeviceLabel(),
  vaultHasNotes,
  onFocus(handler) {
    window.addEventListener("focus", handler);
    return () => window.removeEventListener("focus", handler);
  },
});

export const { getSyncStatus, subscribeSyncStatus, updateSyncStatus, runSync, performSync, startAutoSync, stopAutoSync, scheduleSyncSoon, runAutoSyncOnce } =
  syncRuns;

const authDeps = (): AuthDeps => ({ client: backendClient, openUrl, alert: (text) => window.alert(text) });

export const signInWithGoogle = () => startGoogle(authDeps());

/** Starts listening for links of the app's URL scheme; resolves with the function that stops it. */
export async function registerDeepLinkHandler(): Promise<() => void> {
  return onOpenUrl((urls) => void handleDeepLinkUrls(urls, authDeps()));
}
