import { useEffect, useRef, useState } from "react";
import { loadSettings, type ThemePreference } from "../shell/appState";
import { applyThemePreference } from "../shell/theme";
import { errorText, queueSettingsUpdate } from "./settingsUpdates";

const THEME_OPTIONS: Record<ThemePreference, { label: string; description: string }> = {
  system: { label: "System", description: "Match your OS appearance automatically." },
  light: { label: "Light", description: "Always use the light palette." },
  dark: { label: "Dark", description: "Always use the dark palette." },
};
const THEME_ORDER: ThemePreference[] = ["system", "light", "dark"];

export interface ThemeOptionProps {
  value: ThemePreference;
  active: boolean;
  onClick: () => void;
}

export function ThemeOption({ value, active, onClick }: ThemeOptionProps) {
  const { label, description } = THEME_OPTIONS[value];
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      onClick={onClick}
      className={
        "flex w-full items-start gap-3 rounded-lg border px-4 py-3 text-left transition-colors " +
        (active
          ? "border-[#2a2621] bg-white dark:border-neutral-100 dark:bg-neutral-800"
          : "border-[#e5ddcb] hover:bg-[#f4ecd8] dark:border-neutral-700 dark:hover:bg-neutral-800/60")
      }
    >
      <span
        className={
          "mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border " +
          (active ? "border-[#2a2621] dark:border-neutral-100" : "border-[#a59985] dark:border-neutral-500")
        }
      >
        {active && <span className="h-2 w-2 rounded-full bg-[#2a2621] dark:bg-neutral-100" />}
      </span>
      <span>
        <span className="block text-sm font-medium text-[#2a2621] dark:text-neutral-100">{label}</span>
        <span className="block text-xs text-[#6b6356] dark:text-neutral-400">{description}</span>
      </span>
    </button>
  );
}

export function AppearanceSettings() {
  const [chosen, setChosen] = useState<ThemePreference | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Only the latest pick's outcome is shown; an older save failing later says nothing about it.
  const latestPick = useRef(0);

  useEffect(() => {
    let current = true;
    loadSettings().then(
      (settings) => {
        if (current) setChosen(settings.themePreference);
      },
      (err) => console.error("[settings] could not load settings:", err),
    );
    return () => {
      current = false;
    };
  }, []);

  const choose = (value: ThemePreference) => {
    setChosen(value);
    setError(null);
    const pick = ++latestPick.current;
    // Applied before it is stored, so the page changes at once.
    applyThemePreference(value);
    queueSettingsUpdate({ themePreference: value }).catch((err) => {
      console.error("[settings] could not save the theme:", err);
      if (pick === latestPick.current) setError(`Could not save the theme: ${errorText(err)}`);
    });
  };

  return (
    <div className="space-y-4">
      <p className="text-sm leading-relaxed text-[#4a4337] dark:text-neutral-300">
        Choose how Tidewright looks. "System" follows your operating system's appearance setting.
      </p>
      <div>
        <div className="mb-2 text-[11px] font-medium tracking-wider text-[#8a7f6e] uppercase dark:text-neutral-500">
          Theme
        </div>
        <div role="radiogroup" aria-label="Theme" className="space-y-2">
          {THEME_ORDER.map((value) => (
            <ThemeOption key={value} value={value} active={chosen === value} onClick={() => choose(value)} />
          ))}
        </div>
      </div>
      {error && (
        <div role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-xs text-red-700 dark:border-red-950 dark:bg-red-950/40 dark:text-red-400">
          {error}
        </div>
      )}
    </div>
  );
}
