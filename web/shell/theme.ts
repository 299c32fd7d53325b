import type { ThemePreference } from "./appState";

export const DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";

let systemThemeListener: { list: MediaQueryList; onChange: (e: MediaQueryListEvent) => void } | null = null;

export function setDarkMode(dark: boolean): void {
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_SCHEME_QUERY).matches;
}

export function detachSystemThemeListener(): void {
  if (!systemThemeListener) return;
  systemThemeListener.list.removeEventListener("change", systemThemeListener.onChange);
  systemThemeListener = null;
}

/** Fixed light or dark, or (any other value) follow the system appearance live. */
export function applyThemePreference(pref: ThemePreference | string): void {
  detachSystemThemeListener();
  if (pref === "dark") return setDarkMode(true);
  if (pref === "light") return setDarkMode(false);
  setDarkMode(systemPrefersDark());
  if (typeof window.matchMedia !== "function") return;
  const list = window.matchMedia(DARK_SCHEME_QUERY);
  const onChange = (e: MediaQueryListEvent) => setDarkMode(e.matches);
  list.addEventListener("change", onChange);
  systemThemeListener = { list, onChange };
}
