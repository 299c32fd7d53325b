// Client of the native updater: asks the update feed for a newer build and installs it, with
// progress coming back over the install call's channel.
import { Channel, invoke, pluginKey } from "./invoke";

/** A newer build that the feed offers. `handle` names it to `downloadAndInstall`. */
export interface Update {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  handle: number;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

interface NativeUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

/** Reads the feed; null when it offers nothing newer than the running version. */
export async function check(): Promise<Update | null> {
  const found = await invoke<NativeUpdate | null>(pluginKey("updater", "check"));
  if (!found) return null;
  return {
    version: found.version,
    currentVersion: found.currentVersion,
    date: found.date ?? null,
    body: found.body ?? null,
    handle: found.rid,
  };
}

/**
 * Downloads the update, has its signature checked and installs it. Resolves once the new
 * executable is in place; a relaunch then starts it.
 */
export async function downloadAndInstall(handle: number, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>((event) => onEvent?.(event));
  try {
    await invoke(pluginKey("updater", "download_and_install"), { rid: handle, onEvent: channel });
  } finally {
    channel.close();
  }
}
