// Shortcut labels in the platform's own form: "⌘K" on a Mac, "Ctrl+K" elsewhere.

export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /^Mac/i.test(platform);
}

export function shortcutLabel(key: string, platform?: string): string {
  return isMacPlatform(platform) ? `⌘${key}` : `Ctrl+${key}`;
}

/**
 * The key belongs to an input method: it picks a candidate or cancels the composition, and is
 * not the user's Enter or Escape. WebKit sends the key that ends a composition after
 * `compositionend`, with `isComposing` false and keyCode 229.
 */
export function isComposingKey(e: Pick<KeyboardEvent, "isComposing" | "keyCode">): boolean {
  return e.isComposing || e.keyCode === 229;
}
