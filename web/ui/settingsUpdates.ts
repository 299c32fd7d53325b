import { updateSettings, type Settings } from "../shell/appState";

let queue: Promise<unknown> = Promise.resolve();

/**
 * `updateSettings` reads, merges and writes without a lock, so two overlapping calls could each
 * write back what the other replaced. The dialog's saves go through here, one after another.
 */
export function queueSettingsUpdate(patch: Partial<Settings>): Promise<void> {
  const run = queue.then(() => updateSettings(patch));
  queue = run.catch(() => {});
  return run;
}

/** The text form of a failure shown to the user: "Error: message" for an Error, a plain text as is. */
export function errorText(err: unknown): string {
  return String(err);
}
