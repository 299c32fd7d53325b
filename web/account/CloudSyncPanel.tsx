// The "Cloud sync" card of the account panel: status, "Sync now" and the outcome of its last run.
import { useEffect, useState } from "react";
import { loadSession } from "../shell/appState";
import { relativeTime } from "../ui/relativeTime";
import { getSyncStatus, runSync, subscribeSyncStatus } from "./index";
import type { SyncResult, SyncStatus } from "./syncRuns";

const PHASE_TEXT = { pulling: "Pulling…", pushing: "Pushing…", error: "Error", idle: "Idle" } as const;

export function resultSummary(r: SyncResult): string[] {
  const parts: string[] = [];
  if (r.pulled) parts.push(`Pulled ${r.pulled}`);
  if (r.pushed) parts.push(`Pushed ${r.pushed}`);
  if (r.deletedLocal) parts.push(`Removed ${r.deletedLocal} locally`);
  if (r.deletedRemote) parts.push(`Removed ${r.deletedRemote} remotely`);
  return parts;
}

export function CloudSyncPanel({ onVaultChanged }: { onVaultChanged?: () => void }) {
  const [status, setStatus] = useState<SyncStatus>(getSyncStatus);
  const [vault, setVault] = useState<string | null>(null);
  const [last, setLast] = useState<SyncResult | null>(null);

  useEffect(() => {
    setStatus(getSyncStatus());
    const stop = subscribeSyncStatus(setStatus);
    let gone = false;
    loadSession().then(
      (s) => !gone && setVault(s.vault ?? null),
      () => {},
    );
    return () => {
      gone = true;
      stop();
    };
  }, []);

  const busy = status.phase === "pulling" || status.phase === "pushing";
  const syncNow = async (allowMerge = false) => {
    if (!vault) return;
    const result = await runSync(vault, { allowMerge });
    setLast(result);
    if (!result.error || result.problems.length) onVaultChanged?.();
  };

  const summary = last && !last.error ? resultSummary(last) : [];
  const conflicts = last?.conflicts ?? [];
  return (
    <section className="rounded-lg border border-[#e5ddcb] bg-white/70 p-4 dark:border-neutral-800 dark:bg-neutral-950">
      <div className="flex items-center justify-between">
        <div>
          <h4 className="font-serif text-sm text-[#2a2621] dark:text-neutral-100">Cloud sync</h4>
          <p className="text-xs text-[#8a7f6e] dark:text-neutral-500" data-testid="sync-status">
            {PHASE_TEXT[status.phase]}
            {status.phase === "idle" && status.lastSyncAt ? ` · last synced ${relativeTime(status.lastSyncAt)}` : ""}
          </p>
        </div>
        <button
          type="button"
          disabled={busy || !vault}
          onClick={() => void syncNow()}
          className="rounded-md bg-[#2a2621] px-3 py-1.5 text-xs text-[#f5f1e8] disabled:opacity-50 dark:bg-neutral-100 dark:text-neutral-900"
        >
          {busy ? "Syncing…" : "Sync now"}
        </button>
      </div>
      {last?.needsMergeConsent && !busy ? (
        <div role="alert" className="mt-3 rounded-md border border-amber-400 bg-amber-50 px-3 py-2 text-xs text-amber-900 dark:bg-neutral-900 dark:text-amber-400">
          <p>This account already holds notes. Merge this vault into them? Notes on both sides are kept; where a note differs, both texts are kept.</p>
          <div className="mt-2 flex gap-2">
            <button type="button" onClick={() => void syncNow(true)} className="rounded bg-[#2a2621] px-2 py-1 text-[#f5f1e8] dark:bg-neutral-100 dark:text-neutral-900">
              Merge
            </button>
            <button type="button" onClick={() => setLast(null)} className="rounded px-2 py-1">
              Not now
            </button>
          </div>
        </div>
      ) : (
        status.phase === "error" &&
        status.lastError && (
          <div role="alert" className="mt-3 rounded-md border border-red-200 bg-red-50 px-3 py-2 text-xs text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-400">
            {status.lastError}
          </div>
        )
      )}
      {last && !last.error && status.phase === "idle" && (
        <p className="mt-3 text-xs text-[#6b6356] dark:text-neutral-400" data-testid="sync-result">
          {summary.length || conflicts.length ? summary.join(" · ") : "Already up to date."}
          {conflicts.length > 0 && (
            <span className="text-amber-600">
              {summary.length ? " · " : ""}
              {conflicts.length} conflict{conflicts.length > 1 ? "s" : ""} kept
            </span>
          )}
        </p>
      )}
      {conflicts.length > 0 && (
        <div className="mt-2 rounded-md border border-amber-400 bg-amber-50 px-3 py-2 text-xs text-amber-900 dark:bg-neutral-900 dark:text-amber-400">
          Conflicts saved alongside the original files:
          <ul className="mt-1 list-disc pl-4 font-mono">
            {conflicts.slice(0, 5).map((p) => (
              <li key={p}>{p}</li>
            ))}
            {conflicts.length > 5 && <li>+ {conflicts.length - 5} more</li>}
          </ul>
        </div>
      )}
    </section>
  );
}
