import { useEffect, useState, useSyncExternalStore } from "react";
import { Wordmark } from "./Wordmark";
import { UpdateNotifierModel, type UpdaterDeps } from "./updateNotifierModel";
import { defaultUpdaterDeps } from "./updaterDeps";

/** Checks for updates in the background and offers a newer version in a card at the lower right. */
export function UpdateNotifier() {
  return <UpdateNotifierView deps={defaultUpdaterDeps} />;
}

export function UpdateNotifierView<H>({ deps }: { deps: UpdaterDeps<H> }) {
  const [model] = useState(() => new UpdateNotifierModel<H>(deps));
  useEffect(() => {
    model.start();
    return () => model.stop();
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, model.getState);

  const { status, update, installing, progress, error, hidden } = state;
  if (status === "idle" || !update) return null;
  const shown = (status === "downloading" || status === "ready") && installing ? installing : update;
  const canHide = status === "available" || status === "error";

  if (hidden && canHide) {
    return (
      <button
        type="button"
        title={`Update to ${update.version}`}
        onClick={() => model.show()}
        className="fixed right-4 bottom-4 z-40 flex items-center gap-2 rounded-full border border-[#e5ddcb] bg-[#fbf8f0] px-3 py-1.5 text-xs font-medium text-[#4a4337] shadow-md hover:bg-white dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-200 dark:hover:bg-neutral-800"
      >
        <span className="h-2 w-2 animate-pulse rounded-full bg-[#b8732a]" />
        Update available
      </button>
    );
  }

  return (
    <div
      role="status"
      className="fixed right-4 bottom-4 z-40 w-[340px] rounded-xl border border-[#e5ddcb] bg-[#fbf8f0] p-4 shadow-xl dark:border-neutral-700 dark:bg-neutral-900"
    >
      {canHide && (
        <button
          type="button"
          title="Hide for now"
          aria-label="Hide for now"
          onClick={() => model.hide()}
          className="absolute top-2 right-2 flex h-6 w-6 items-center justify-center rounded-md text-[#8a7f6e] hover:bg-[#efe6d1] dark:text-neutral-400 dark:hover:bg-neutral-800"
        >
          ×
        </button>
      )}
      <p className="pr-6 font-serif text-[15px] text-[#2a2621] dark:text-neutral-100">
        <Wordmark className="font-medium" /> {shown.version} is available
      </p>
      <p className="mt-0.5 text-xs text-[#8a7f6e] dark:text-neutral-400">You’re on {shown.currentVersion}</p>
      {status === "downloading" && (
        <div className="mt-3">
          <div className="h-1.5 w-full overflow-hidden rounded-full bg-[#efe6d1] dark:bg-neutral-800">
            <div
              className="h-full rounded-full bg-[#b8732a] transition-[width] duration-200"
              style={{ width: `${progress}%` }}
            />
          </div>
          <p className="mt-1.5 text-xs text-[#6b6356] dark:text-neutral-400">Downloading… {Math.round(progress)}%</p>
        </div>
      )}
      {status === "error" && error && (
        <div className="mt-3 rounded-md border border-red-200 bg-red-50 px-3 py-2 text-xs text-red-700 dark:border-red-950 dark:bg-red-950/40 dark:text-red-400">
          {error}
        </div>
      )}
      {status === "available" && (
        <div className="mt-3 flex gap-2">
          <button
            type="button"
            onClick={() => void model.install()}
            className="rounded-md bg-[#2a2621] px-3 py-1.5 text-xs font-medium text-[#f5f1e8] hover:bg-black dark:bg-neutral-100 dark:text-neutral-900 dark:hover:bg-white"
          >
            Install &amp; Relaunch
          </button>
          <button
            type="button"
            onClick={() => model.hide()}
            className="rounded-md px-3 py-1.5 text-xs font-medium text-[#6b6356] hover:bg-[#efe6d1] dark:text-neutral-400 dark:hover:bg-neutral-800"
          >
            Later
          </button>
        </div>
      )}
      {status === "ready" && <p className="mt-3 text-xs text-[#6b6356] dark:text-neutral-400">Relaunching…</p>}
    </div>
  );
}
