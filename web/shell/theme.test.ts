import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyThemePreference, detachSystemThemeListener, setDarkMode } from "./theme";

// A media-query list whose "dark" answer the test flips.
let systemDark = false;
const lists: { listeners: Set<(e: { matches: boolean }) => void> }[] = [];

function flipSystem(dark: boolean) {
  systemDark = dark;
  for (const l of lists) for (const cb of l.listeners) cb({ matches: dark });
}

const listenerCount = () => lists.reduce((n, l) => n + l.listeners.size, 0);
const isDark = () => document.documentElement.classList.contains("dark");

beforeEach(() => {
  systemDark = false;
  lists.length = 0;
  window.matchMedia = ((query: string) => {
    const listeners = new Set<(e: { matches: boolean }) => void>();
    lists.push({ listeners });
    return {
      media: query,
      get matches() {
        return systemDark;
      },
      addEventListener: (_: string, cb: (e: { matches: boolean }) => void) => listeners.add(cb),
      removeEventListener: (_: string, cb: (e: { matches: boolean }) => void) => listeners.delete(cb),
    };
  }) as unknown as typeof window.matchMedia;
});

afterEach(() => {
  detachSystemThemeListener();
  setDarkMode(false);
});

describe("theme", () => {
  it("sets the class and the colour scheme", () => {
    setDarkMode(true);
    expect(isDark()).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe("dark");
    setDarkMode(false);
    expect(isDark()).toBe(false);
    expect(document.documentElement.style.colorScheme).toBe("light");
  });

  it("follows the system live with one listener however often system is applied", () => {
    systemDark = true;
    applyThemePreference("system");
    applyThemePreference("system");
    expect(isDark()).toBe(true);
    expect(listenerCount()).toBe(1);
    flipSystem(false);
    expect(isDark()).toBe(false);
  });

  it("stays fixed after a fixed choice, whatever the system does", () => {
    applyThemePreference("system");
    applyThemePreference("dark");
    expect(listenerCount()).toBe(0);
    flipSystem(false);
    expect(isDark()).toBe(true);
    applyThemePreference("light");
    flipSystem(true);
    expect(isDark()).toBe(false);
  });

  it("treats an unknown preference as system", () => {
    systemDark = true;
    applyThemePreference("sepia");
    expect(isDark()).toBe(true);
    expect(listenerCount()).toBe(1);
  });
});
