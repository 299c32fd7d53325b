import { listen, type UnlistenFn } from "./invoke";

export const WINDOW_FOCUS_EVENT = "window://focus";

/** Calls `cb` whenever the window gains focus. */
export function onWindowFocus(cb: () => void): Promise<UnlistenFn> {
  return listen<unknown>(WINDOW_FOCUS_EVENT, () => cb());
}
