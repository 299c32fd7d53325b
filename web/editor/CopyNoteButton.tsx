import { useState } from "react";
import { markdownToHtml, readNote } from "../vault";
import { htmlToPlainText } from "./plainText";

export type CopyMode = "markdown" | "formatted";

export interface CopyNoteButtonProps {
  path: string;
  mode: CopyMode;
}

export interface FormattedCopy {
  html: string;
  plain: string;
}

/** The "formatted" clipboard forms of a note's text: the body as a bare HTML page, and its text. */
export function formattedCopy(noteText: string): FormattedCopy {
  const body = markdownToHtml(noteText).html;
  return { html: `<!DOCTYPE html><html><body>${body}</body></html>`, plain: htmlToPlainText(body) };
}

/**
 * Puts the note file's text on the clipboard in the given form. The clipboard write starts at
 * once, inside the click, because the web view accepts one only while the user's gesture lasts;
 * its content follows when the file has been read. A failed read leaves the clipboard as it was.
 */
export function copyNote(path: string, mode: CopyMode): Promise<void> {
  const text = readNote(path);
  const blob = (p: Promise<string>, type: string) => handled(p.then((t) => new Blob([t], { type })));
  let parts: Record<string, Promise<Blob>>;
  if (mode === "markdown") {
    parts = { "text/plain": blob(text, "text/plain") };
  } else {
    const forms = text.then(formattedCopy);
    parts = {
      "text/html": blob(forms.then((f) => f.html), "text/html"),
      "text/plain": blob(forms.then((f) => f.plain), "text/plain"),
    };
  }
  let write: Promise<void>;
  try {
    write = navigator.clipboard.write([new ClipboardItem(parts)]);
  } catch (err) {
    write = Promise.reject(err);
  }
  return Promise.all([text, write]).then(() => undefined);
}

/** The clipboard consumes the promise; its failure is reported through `copyNote`'s own. */
function handled<T>(p: Promise<T>): Promise<T> {
  p.catch(() => {});
  return p;
}

export const COPIED_MS = 1400;

export function CopyNoteButton({ path, mode }: CopyNoteButtonProps) {
  const [copied, setCopied] = useState(false);
  const label = mode === "markdown" ? "Copy as markdown" : "Copy formatted";

  const onClick = async () => {
    try {
      await copyNote(path, mode);
    } catch (err) {
      console.error("Failed to copy note", err);
      return;
    }
    // Every copy starts its own timer and none is cancelled: the first to fire restores the label.
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <button
      type="button"
      title={label}
      onClick={onClick}
      data-testid={`copy-${mode}`}
      className="inline-flex shrink-0 items-center gap-1.5 rounded-md px-2 py-1 whitespace-nowrap text-[11px] font-medium tracking-wider uppercase hover:bg-[#efe6d1] dark:hover:bg-neutral-800"
    >
      <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.75" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        {copied ? (
          <path d="M3 8 L7 12 L13 4" />
        ) : (
          <>
            <rect x="5" y="5" width="9" height="9" rx="1.5" />
            <path d="M3 11 V3 a1 1 0 0 1 1 -1 h8" />
          </>
        )}
      </svg>
      {copied ? "Copied" : label}
    </button>
  );
}
