import { invoke, pluginKey } from "./invoke";

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** The native picker; resolves with the chosen path, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>(pluginKey("dialog", "open"), { options });
}

export function save(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
  return invoke<string | null>(pluginKey("dialog", "save"), { options });
}

export function message(text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}): Promise<void> {
  return invoke<void>(pluginKey("dialog", "message"), { message: text, ...options });
}
