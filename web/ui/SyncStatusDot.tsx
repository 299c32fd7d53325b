import { useEffect, useState } from "react";
import { syncStatusText } from "./relativeTime";
import { getSyncStatus, subscribeSyncStatus, type SyncStatus } from "./syncStatusSource";

interface Shown {
  status: SyncStatus;
  // Computed at the change, not per render: "Synced just now" stays until the next change.
  text: string;
}

const toShown = (status: SyncStatus): Shown => ({ status, text: syncStatusText(status) });

export function SyncStatusDot() {
  const [shown, setShown] = useState<Shown>(() => toShown(getSyncStatus()));

  useEffect(() => {
    setShown(toShown(getSyncStatus()));
    return subscribeSyncStatus((status) => setShown(toShown(status)));
  }, []);

  const { status, text } = shown;
  if (status.phase === "idle" && !status.lastSyncAt) return <div className="h-2" />;

  const busy = status.phase === "pulling" || status.phase === "pushing";
  const colour = busy
    ? "bg-amber-500 animate-pulse"
    : status.phase === "error"
      ? "bg-red-500"
      : "bg-emerald-500/70 dark:bg-emerald-400/70";
  return (
    <div className="flex h-4 w-9 items-center justify-center" title={text}>
      <span role="img" aria-label={text} className={`h-2 w-2 rounded-full transition-colors ${colour}`} />
    </div>
  );
}
