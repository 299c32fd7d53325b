import type { MouseEvent } from "react";
import { nativePlatform, usePlatform, type PlatformClients } from "../platform/context";
import { Wordmark } from "./Wordmark";
import { isMacPlatform } from "./keys";

const INTERACTIVE = 'button, a, input, select, [role="button"]';

type WindowClient = PlatformClients["window"];

async function toggleMaximized(win: WindowClient): Promise<void> {
  try {
    if (await win.isMaximized()) await win.unmaximize();
    else await win.maximize();
  } catch (err) {
    console.error("[titlebar] toggle maximize failed:", err);
  }
}

/**
 * Handles the bar's gestures itself (the bar is not a native drag region, so nothing else acts
 * on them). The toggle keys on the second press of a double-click rather than on `dblclick`:
 * once the first press hands the pointer to the window manager for a move, the page may never
 * see the releases that `dblclick` needs. The second press toggles instead of starting a move.
 */
export function handleTitleBarMouseDown(
  e: Pick<MouseEvent, "button" | "detail" | "target">,
  win: WindowClient = nativePlatform.window,
): void {
  if (e.button !== 0) return;
  if (e.target instanceof Element && e.target.closest(INTERACTIVE)) return;
  if (e.detail === 2) {
    void toggleMaximized(win);
    return;
  }
  win.startDragging().catch((err) => console.error("[titlebar] startDragging failed:", err));
}

export function TitleBar() {
  const { window: win } = usePlatform();
  return (
    <div
      onMouseDown={(e) => handleTitleBarMouseDown(e, win)}
      // On a Mac the window's own buttons sit over the bar's left end.
      className={`flex h-9 shrink-0 items-center border-b border-[#e5ddcb] bg-[#fbf8f0]/85 pr-3 ${isMacPlatform() ? "pl-20" : "pl-3"} backdrop-blur-sm select-none dark:border-neutral-800 dark:bg-neutral-950/85`}
    >
      <Wordmark className="pointer-events-none font-serif text-[13px] font-medium tracking-tight text-[#2a2621] dark:text-neutral-100" />
    </div>
  );
}
