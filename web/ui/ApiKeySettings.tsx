import { useEffect, useRef, useState } from "react";
import { usePlatform } from "../platform/context";
import { loadSettings } from "../shell/appState";
import { queueSettingsUpdate } from "./settingsUpdates";

const API_KEYS_PAGE = "https://console.anthropic.com/settings/keys";
const KEY_PREFIX = "sk-ant-";

/** Short keys keep only their first character; longer ones their first 7 and last 4, whatever the length. */
export function maskApiKey(key: string): string {
  if (key.length <= 12) return key.slice(0, 1) + "•".repeat(Math.max(0, key.length - 1));
  return key.slice(0, 7) + "•".repeat(16) + key.slice(-4);
}

export function ApiKeySettings({ onSaved }: { onSaved: () => void }) {
  const { opener } = usePlatform();
  const [savedKey, setSavedKey] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const [editing, setEditing] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let current = true;
    loadSettings().then(
      (settings) => {
        if (!current) return;
        setSavedKey(settings.anthropicApiKey);
        setEditing(!settings.anthropicApiKey);
        setLoaded(true);
      },
      (err) => console.error("[settings] could not load settings:", err),
    );
    return () => {
      current = false;
    };
  }, []);

  const showField = loaded && (!savedKey || editing);
  useEffect(() => {
    if (showField) inputRef.current?.focus();
  }, [showField]);

  const save = async () => {
    const key = typed.trim();
    if (key === "") return;
    setFailure(null);
    try {
      await queueSettingsUpdate({ anthropicApiKey: key });
    } catch (err) {
      // The tab stays as it was, typed text included, so the user can try again.
      console.error("[settings] could not save the API key:", err);
      setFailure(`Could not save the API key: ${String(err)}`);
      return;
    }
    setSavedKey(key);
    setTyped("");
    setEditing(false);
    onSaved();
  };

  const remove = async () => {
    setFailure(null);
    try {
      await queueSettingsUpdate({ anthropicApiKey: null });
    } catch (err) {
      console.error("[settings] could not remove the API key:", err);
      setFailure(`Could not remove the API key: ${String(err)}`);
      return;
    }
    setSavedKey(null);
    setTyped("");
    setEditing(true);
    onSaved();
  };

  let control;
  if (!loaded) {
    control = <div className="h-10" />;
  } else if (savedKey && !editing) {
    control = (
      <div className="flex items-center gap-3 rounded-md border border-[#e5ddcb] bg-white px-3 py-2 dark:border-neutral-700 dark:bg-neutral-950">
        <span className="min-w-0 flex-1 truncate font-mono text-[13px] text-[#2a2621] dark:text-neutral-100">
          {maskApiKey(savedKey)}
        </span>
        <button
          type="button"
          onClick={() => setEditing(true)}
          className="text-xs font-medium text-[#6b6356] hover:text-[#2a2621] dark:text-neutral-400 dark:hover:text-neutral-100"
        >
          Replace
        </button>
        <button
          type="button"
          onClick={remove}
          className="text-xs font-medium text-red-600 hover:text-red-700 dark:text-red-400 dark:hover:text-red-300"
        >
          Remove
        </button>
      </div>
    );
  } else {
    control = (
      <div>
        <input
          ref={inputRef}
          type="password"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          placeholder={`${KEY_PREFIX}…`}
          autoComplete="off"
          spellCheck={false}
          aria-label="Anthropic API key"
          className="w-full rounded-md border border-[#e5ddcb] bg-white px-3 py-2 font-mono text-[13px] text-[#2a2621] outline-none focus:border-[#c9b98a] dark:border-neutral-700 dark:bg-neutral-950 dark:text-neutral-100 dark:focus:border-neutral-500"
        />
        <p className="mt-2 text-xs text-[#6b6356] dark:text-neutral-400">
          Don't have one?{" "}
          <button
            type="button"
            onClick={() => {
              opener.openUrl(API_KEYS_PAGE).catch(() => {});
            }}
            className="font-medium text-[#9a4e1f] underline-offset-2 hover:underline dark:text-[#f0a060]"
          >
            Get an API key →
          </button>
        </p>
        <p className="mt-2 text-xs text-[#a59985] italic dark:text-neutral-500">
          The key is write-only. Once saved, you can replace or remove it, but not view it again.
        </p>
        {editing && (
          <div className="mt-3 flex justify-end">
            <button
              type="button"
              onClick={save}
              disabled={typed.trim() === ""}
              className="rounded-md bg-[#2a2621] px-3 py-1.5 text-xs font-medium text-[#f5f1e8] hover:bg-black disabled:cursor-not-allowed disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900 dark:hover:bg-white"
            >
              Save
            </button>
          </div>
        )}
      </div>
    );
  }

  return (
    <div className="space-y-4">
      <p className="text-sm leading-relaxed text-[#4a4337] dark:text-neutral-300">
        With your own Anthropic API key, Vevodad Uvazir, Story Mode and Capture call the Anthropic Messages API
        directly, on your own Anthropic account. The key stays on this computer, in the system's credential store.
      </p>
      <div>
        <div className="mb-2 text-[11px] font-medium tracking-wider text-[#8a7f6e] uppercase dark:text-neutral-500">
          Anthropic API key
        </div>
        {control}
        {failure && (
          <p role="alert" className="mt-2 text-xs text-red-600 dark:text-red-400" data-testid="api-key-error">
            {failure}
          </p>
        )}
      </div>
    </div>
  );
}
