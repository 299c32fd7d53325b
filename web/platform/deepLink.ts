import { invoke, listen, pluginKey, type UnlistenFn } from "./invoke";

export const DEEP_LINK_EVENT = "deep-link://new-url";

export const getCurrent = () => invoke<string[] | null>(pluginKey("deep-link", "get_current"));

/** Calls `cb` with the URLs of every deep link opened while the app runs. */
export function onOpenUrl(cb: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, cb);
}
