import { invoke, pluginKey } from "./invoke";

/** Opens a mailto, tel, http or https URL in the system's default application. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>(pluginKey("opener", "open_url"), { url });
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>(pluginKey("opener", "reveal_item_in_dir"), { paths: [path] });
}
