// Long loops over the whole vault run in slices, so the page can paint and take input between them.

const channel = typeof MessageChannel === "undefined" ? null : new MessageChannel();
const waiting: (() => void)[] = [];
if (channel) channel.port1.onmessage = () => waiting.shift()?.();

/** Resolves in a later task (not a microtask): whatever the page has queued runs first. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    if (!channel) return void setTimeout(resolve, 0);
    // A message, not a timer: nested timers wait at least 4 ms each.
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
}

/** Calls `each` on every item, handing the page a turn every `sliceMs` milliseconds. */
export async function inSlices<T>(items: readonly T[], each: (item: T) => void, sliceMs = 12): Promise<void> {
  let sliceEnd = performance.now() + sliceMs;
  for (let i = 0; i < items.length; i++) {
    each(items[i]);
    if ((i & 15) === 15 && performance.now() > sliceEnd) {
      await nextTask();
      sliceEnd = performance.now() + sliceMs;
    }
  }
}
