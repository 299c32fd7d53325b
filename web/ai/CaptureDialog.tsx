// The Capture dialog: a URL or a pasted text becomes a source note in raw/.
import { useEffect, useRef, useState } from "react";
import { CAPTURE_ALLOW_LOOPBACK } from "../buildSettings";
import { exists, mkdir } from "../platform/fs";
import { nativeFetch } from "../platform/http";
import { isComposingKey } from "../ui/keys";
import type { SettingsTabId } from "../ui/SettingsDialog";
import { AiRouteNotice, ErrorBox } from "./AiRouteNotice";
import { captureText, captureUrl, type CaptureDeps, type CaptureMode, type CaptureProgress } from "./capture";
import { CaptureCancelledError } from "./pageFetch";
import { failureText, type AiRoute } from "./route";
import { appAiServices } from "./wiring";

export interface CaptureDialogProps {
  vaultPath: string;
  /** The note store: the new note is created through it, never over an existing file. */
  notes: { create(path: string, text: string): Promise<void> };
  onCaptured: (path: string) => void;
  onOpenSettings: (tab?: SettingsTabId) => void;
  onClose: () => void;
}

const PROGRESS_TEXT: Partial<Record<CaptureProgress, string>> = {
  fetching: "Fetching page…",
  summarizing: "Summarizing with Claude…",
  saving: "Saving to Vudid…",
};

const isBusy = (p: CaptureProgress) => p === "fetching" || p === "summarizing" || p === "saving";

export function Spinner() {
  return (
    <span
      aria-hidden="true"
      className="inline-block h-3 w-3 animate-spin rounded-full border border-neutral-300 border-t-neutral-800 dark:border-neutral-600 dark:border-t-neutral-100"
    />
  );
}

export function CaptureDialog({ vaultPath, notes, onCaptured, onOpenSettings, onClose }: CaptureDialogProps) {
  const [mode, setMode] = useState<CaptureMode>("url");
  const [url, setUrl] = useState("");
  const [text, setText] = useState("");
  const [title, setTitle] = useState("");
  const [progress, setProgress] = useState<CaptureProgress>("idle");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Extract<AiRoute, { kind: "none" }> | null>(null);
  const abortRef = useRef<AbortController | null>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const busy = isBusy(progress);
  const blank = (mode === "url" ? url : text).trim() === "";

  useEffect(() => {
    (mode === "url" ? urlRef.current : textRef.current)?.focus();
  }, [mode]);

  // Escape closes the dialog unless a capture runs.
  const progressRef = useRef(progress);
  progressRef.current = progress;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isComposingKey(e)) return;
      if (e.key === "Escape" && !isBusy(progressRef.current)) onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  // Leaving aborts a page fetch that still runs.
  useEffect(() => () => abortRef.current?.abort(), []);

  const submit = async () => {
    if (busy || blank) return;
    setError(null);
    setNotice(null);
    const deps: CaptureDeps = {
      services: appAiServices,
      page: { fetch: nativeFetch, allowLoopback: CAPTURE_ALLOW_LOOPBACK },
      notes: { exists, mkdir, create: (p, t) => notes.create(p, t) },
    };
    const controller = new AbortController();
    abortRef.current = controller;
    try {
      const route = await appAiServices.resolveRoute();
      if (route.kind === "none") {
        setNotice(route);
        return;
      }
      let path: string;
      if (mode === "url") {
        const u = url.trim();
        if (u === "") return;
        path = await captureUrl(deps, route, vaultPath, u, setProgress, controller.signal);
      } else {
        const t = text.trim();
        if (t === "") return;
        path = await captureText(deps, route, vaultPath, t, title.trim() || undefined, setProgress);
      }
      onCaptured(path);
      onClose();
    } catch (err) {
      if (err instanceof CaptureCancelledError) return;
      console.error("Capture failed", err);
      setProgress("error");
      setError(failureText(err));
    } finally {
      if (abortRef.current === controller) abortRef.current = null;
    }
  };

  // While the page is being fetched, Cancel stops the fetch and closes; later steps cannot be stopped.
  const cancel = () => {
    if (progress === "fetching") abortRef.current?.abort();
    onClose();
  };

  const field =
    "w-full rounded-md border border-[#e5ddcb] bg-white px-3 py-2 text-sm text-[#2a2621] outline-none focus:border-[#c9b98a] disabled:opacity-60 dark:border-neutral-700 dark:bg-neutral-950 dark:text-neutral-100";
  const pill = (active: boolean) =>
    "rounded-full px-2.5 py-1 text-[10px] font-medium tracking-wider uppercase " +
    (active ? "bg-[#2a2621] text-[#f5f1e8] dark:bg-neutral-100 dark:text-neutral-900" : "text-[#6b6356] hover:bg-[#efe6d1] dark:text-neutral-400 dark:hover:bg-neutral-800");

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 backdrop-blur-sm">
      <div
        role="dialog"
        aria-label="Capture"
        className="w-[33.75rem] max-w-[95vw] space-y-4 rounded-xl border border-[#e5ddcb] bg-[#fbf8f0] p-6 shadow-2xl dark:border-neutral-700 dark:bg-neutral-900"
      >
        <div className="flex items-center justify-between">
          <h2 className="font-serif text-xl text-[#2a2621] dark:text-neutral-100">Capture</h2>
          <div className="flex gap-1">
            <button type="button" className={pill(mode === "url")} aria-pressed={mode === "url"} onClick={() => setMode("url")}>
              From URL
            </button>
            <button type="button" className={pill(mode === "text")} aria-pressed={mode === "text"} onClick={() => setMode("text")}>
              From text
            </button>
          </div>
        </div>
        <p className="text-sm text-[#6b6356] dark:text-neutral-400">
          {mode === "url"
            ? "Tidewright fetches the page, summarizes it with Claude, and saves a structured note to raw/."
            : "Paste any text — Claude structures and tags it, then saves to raw/."}
        </p>
        {mode === "url" ? (
          <input
            ref={urlRef}
            type="url"
            value={url}
            disabled={busy}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => {
              if (isComposingKey(e.nativeEvent)) return;
              if (e.key === "Enter") {
                e.preventDefault();
                void submit();
              }
            }}
            placeholder="https://..."
            aria-label="URL"
            className={field}
          />
        ) : (
          <>
            <input
              type="text"
              value={title}
              disabled={busy}
              onChange={(e) => setTitle(e.target.value)}
              placeholder="Title (optional — Claude will infer if blank)"
              aria-label="Title"
              className={field}
            />
            <textarea
              ref={textRef}
              rows={10}
              value={text}
              disabled={busy}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (isComposingKey(e.nativeEvent)) return;
                if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
                  e.preventDefault();
                  void submit();
                }
              }}
              placeholder="Paste notes, an article, an email, a transcript — anything. ⌘↵ to capture."
              aria-label="Text"
              className={field + " resize-none font-serif"}
            />
          </>
        )}
        {busy && (
          <div className="flex items-center gap-2 text-sm text-[#6b6356] italic dark:text-neutral-400" data-testid="capture-progress">
            <Spinner />
            {PROGRESS_TEXT[progress]}
          </div>
        )}
        {notice ? (
          <AiRouteNotice compact route={notice} onOpenSettings={(tab) => onOpenSettings(tab)} />
        ) : (
          error && <ErrorBox text={error} />
        )}
        <div className="flex justify-end gap-2">
          <button
            type="button"
            onClick={cancel}
            disabled={busy && progress !== "fetching"}
            className="rounded-md px-3 py-1.5 text-sm text-[#6b6356] hover:bg-[#efe6d1] disabled:opacity-40 dark:text-neutral-400 dark:hover:bg-neutral-800"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={() => void submit()}
            disabled={busy || blank}
            className="rounded-md bg-[#2a2621] px-4 py-1.5 text-sm font-medium text-[#f5f1e8] hover:bg-black disabled:cursor-not-allowed disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900"
          >
            {busy ? "Capturing…" : "Capture"}
          </button>
        </div>
      </div>
    </div>
  );
}
