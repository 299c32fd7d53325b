import { describe, expect, it } from "vitest";
import { shortcutLabel } from "./keys";

describe("shortcut labels name the keys of the platform", () => {
  it.each([
    ["MacIntel", "K", "⌘K"],
    ["Linux x86_64", "K", "Ctrl+K"],
    ["Linux x86_64", "[", "Ctrl+["],
    ["Win32", "B", "Ctrl+B"],
  ])("%s, %s → %s", (platform, key, label) => {
    expect(shortcutLabel(key, platform)).toBe(label);
  });
});
