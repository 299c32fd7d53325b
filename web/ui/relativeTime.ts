import type { SyncStatus } from "./syncStatusSource";

/**
 * "just now", "5m ago", "3h ago", else the local date. Each unit is rounded from the already
 * rounded smaller one, so 59 min 40 s reads "1h ago" rather than "60m ago".
 */
export function relativeTime(iso: string, now: number = Date.now()): string {
  const then = Date.parse(iso);
  const seconds = Math.round((now - then) / 1000);
  if (seconds < 60) return "just now";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return new Date(then).toLocaleDateString();
}

export function syncStatusText(status: SyncStatus, now: number = Date.now()): string {
  if (status.phase === "pulling") return "Sync: pulling from cloud…";
  if (status.phase === "pushing") return "Sync: pushing to cloud…";
  if (status.phase === "error") return `Sync error: ${status.lastError ?? "unknown"}`;
  if (status.lastSyncAt) return `Synced ${relativeTime(status.lastSyncAt, now)}`;
  return "Sync idle";
}
