import { useEffect, useRef, useState } from "react";
import logoUrl from "../assets/tidewright-logo.png";
import { ApiKeySettings } from "./ApiKeySettings";
import { AppearanceSettings } from "./AppearanceSettings";
import { isComposingKey } from "./keys";
import { AccountPanel } from "../account/AccountPanel";

export type SettingsTabId = "account" | "apikey" | "appearance";

export interface SettingsDialogProps {
  onClose: () => void;
  onSaved: () => void;
  /** The tab shown when the dialog opens. */
  initialTab?: SettingsTabId;
}

const TABS: { id: SettingsTabId; label: string }[] = [
  { id: "account", label: "Account" },
  { id: "apikey", label: "API Key" },
  { id: "appearance", label: "Appearance" },
];

export interface SettingsTabButtonProps {
  active: boolean;
  label: string;
  onClick: () => void;
}

export function SettingsTabButton({ active, label, onClick }: SettingsTabButtonProps) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={
        "relative px-1 py-2.5 text-xs font-medium transition-colors " +
        (active
          ? "text-[#2a2621] dark:text-neutral-100"
          : "text-[#8a7f6e] hover:text-[#4a4337] dark:text-neutral-500 dark:hover:text-neutral-300")
      }
    >
      {label}
      {active && <span className="absolute inset-x-0 bottom-0 h-0.5 rounded-full bg-[#2a2621] dark:bg-neutral-100" />}
    </button>
  );
}

export function SettingsDialog({ onClose, onSaved, initialTab = "account" }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTabId>(initialTab);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !isComposingKey(e)) onCloseRef.current();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);

  let content;
  if (tab === "apikey") content = <ApiKeySettings onSaved={onSaved} />;
  else if (tab === "appearance") content = <AppearanceSettings />;
  else content = <AccountPanel onVaultChanged={onSaved} />;

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        className="flex h-[min(600px,85vh)] w-[min(640px,95vw)] flex-col overflow-hidden rounded-xl border border-[#e5ddcb] bg-[#fbf8f0] shadow-2xl dark:border-neutral-800 dark:bg-neutral-900"
      >
        <div className="flex items-center gap-3 border-b border-[#e5ddcb] px-6 py-4 dark:border-neutral-800">
          <img src={logoUrl} alt="Tidewright" width={32} height={32} draggable={false} className="h-8 w-8 rounded-md" />
          <h2 className="font-serif text-lg font-medium text-[#2a2621] dark:text-neutral-100">Settings</h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="ml-auto flex h-7 w-7 items-center justify-center rounded-md text-[#6b6356] hover:bg-[#efe6d1] dark:text-neutral-400 dark:hover:bg-neutral-800"
          >
            ✕
          </button>
        </div>
        <div role="tablist" className="flex gap-5 border-b border-[#e5ddcb] px-6 dark:border-neutral-800">
          {TABS.map(({ id, label }) => (
            <SettingsTabButton key={id} active={tab === id} label={label} onClick={() => setTab(id)} />
          ))}
        </div>
        <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto px-6 py-5">
          {content}
        </div>
      </div>
    </div>
  );
}
