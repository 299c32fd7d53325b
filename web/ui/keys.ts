// Shortcut labels in the platform's own form: "⌘K" on a Mac, "Ctrl+K" elsewhere.

export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /^Mac/i.test(platform);
}

export function shortcutLabel(key: string, platform?: string): string {
  return isMacPlatform(platform) ? `⌘${key}` : `Ctrl+${key}`;
}
