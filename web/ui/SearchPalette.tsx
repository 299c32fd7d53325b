import { useEffect, useMemo, useRef, useState } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import type { CatalogEntry } from "../vault";
import { useVaultIndex, useVaultSnapshot } from "../shell/vaultContext";
import { snippetParts } from "./rankNotes";
import { isComposingKey } from "./keys";
import { searchIndexOf } from "./searchIndex";

export interface SearchPaletteProps {
  vaultPath: string;
  onSelect: (path: string) => void;
  onClose: () => void;
}

// The list's height and the least a row can take (a title alone; a line of tags; a snippet line),
// so the rows put on the page fill the list whatever their real height.
const LIST_HEIGHT = 384;
const ROW_LEAST = 36;
const TAGS_LEAST = 16;
const SNIPPET_LEAST = 16;
const MORE_ROWS = 10;

export function SearchPalette({ vaultPath, onSelect, onClose }: SearchPaletteProps) {
  // The vault index is current with every write of the app, so the palette finds new notes too.
  const snapshot = useVaultSnapshot(vaultPath);
  const index = useVaultIndex();
  const search = snapshot && index ? searchIndexOf(index) : null;
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  // Rows beyond the first screenful, put on the page as the list is scrolled.
  const [more, setMore] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const rowRefs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    inputRef.current?.focus();
  }, [vaultPath]);

  const results = useMemo(() => (search ? search.rank(query) : []), [search, snapshot, query]);
  const lowerQuery = query.toLowerCase();

  // Only the rows that can be seen (and the selected one) are on the page.
  let shown = 0;
  for (let height = 0; shown < results.length && height < LIST_HEIGHT; shown++) {
    const entry = results[shown];
    const snippet = query !== "" && entry.body.toLowerCase().includes(lowerQuery);
    height += ROW_LEAST + (entry.tags.length > 0 ? TAGS_LEAST : 0) + (snippet ? SNIPPET_LEAST : 0);
  }
  shown = Math.min(results.length, Math.max(shown + 1 + more, selected + 1));

  useEffect(() => {
    rowRefs.current[selected]?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const open = (entry: CatalogEntry) => {
    onSelect(entry.path);
    onClose();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposingKey(e.nativeEvent)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
      return;
    }
    if (results.length === 0) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => (i + 1) % results.length);
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => (i - 1 + results.length) % results.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const entry = results[Math.min(selected, results.length - 1)];
      if (entry) open(entry);
    }
  };

  let body: ReactNode;
  if (!search) body = <Hint>Reading your Vudid…</Hint>;
  else if (query.trim() === "") body = <Hint>Type to search. ↑↓ to navigate, ↵ to open, esc to close.</Hint>;
  else if (results.length === 0) body = <Hint>No matches.</Hint>;
  else
    body = results.slice(0, shown).map((entry, i) => (
      <button
        key={entry.path}
        ref={(el) => {
          rowRefs.current[i] = el;
        }}
        type="button"
        role="option"
        aria-selected={i === selected}
        onMouseMove={() => {
          if (i !== selected) setSelected(i);
        }}
        onClick={() => open(entry)}
        className={
          "block w-full px-5 py-2.5 text-left " + (i === selected ? "bg-[#efe6d1] dark:bg-neutral-800" : "")
        }
      >
        <RowText title={entry.title} slug={entry.slug} tags={entry.tags} body={entry.body} query={query === "" ? "" : lowerQuery} />
      </button>
    ));

  return (
    <div
      className="fixed inset-0 z-50 flex items-start justify-center bg-black/30 pt-24 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="Search"
        className="w-[680px] max-w-[90%] overflow-hidden rounded-xl border border-[#e5ddcb] bg-[#fbf8f0] shadow-2xl dark:border-neutral-800 dark:bg-neutral-900"
      >
        <input
          ref={inputRef}
          type="text"
          value={query}
          placeholder="Search your Vudid…"
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
            setMore(0);
          }}
          onKeyDown={onKeyDown}
          className="w-full border-b border-[#e5ddcb] bg-transparent px-5 py-4 font-serif text-xl text-[#2a2621] outline-none placeholder:text-[#a59985] dark:border-neutral-800 dark:text-neutral-100 dark:placeholder:text-neutral-500"
        />
        <div
          role="listbox"
          className="max-h-96 overflow-y-auto"
          onScroll={(e) => {
            const list = e.currentTarget;
            if (shown < results.length && list.scrollTop + list.clientHeight >= list.scrollHeight - LIST_HEIGHT / 2) {
              setMore((m) => m + MORE_ROWS);
            }
          }}
        >
          {body}
        </div>
        <RowTextSample />
      </div>
    </div>
  );
}

const SAMPLED_PARTS = 4;

/**
 * A row's text out of sight: the fonts of each part of a row are looked up before the first
 * results (the first use of a family at a size asks the system's font configuration, 20-30 ms a
 * part here), not all in the frame that shows them. One part more each frame after the palette
 * is painted, so no frame takes them all.
 */
function RowTextSample() {
  const [sampled, setSampled] = useState(0);
  useEffect(() => {
    if (sampled >= SAMPLED_PARTS) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // After the frame is painted: a timer set from the frame's callback.
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setSampled(sampled + 1), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [sampled]);
  if (sampled === 0) return null;
  return (
    <div aria-hidden="true" className="pointer-events-none invisible absolute h-0 overflow-hidden">
      <RowText title="Aa" slug={sampled > 1 ? "a" : ""} tags={sampled > 2 ? ["a"] : []} body="Aa" query={sampled > 3 ? "a" : ""} />
    </div>
  );
}

/** A result row's text: title, path, tags and, for a query, the body around its first match. */
function RowText({ title, slug, tags, body, query }: { title: string; slug: string; tags: readonly string[]; body: string; query: string }) {
  return (
    <>
      <div className="flex items-baseline gap-3">
        <span className="min-w-0 truncate font-serif text-[15px] text-[#2a2621] dark:text-neutral-100">{title}</span>
        <span className="ml-auto min-w-0 shrink truncate font-mono text-[11px] text-[#a59985] dark:text-neutral-500">{slug}</span>
      </div>
      {tags.length > 0 && (
        <div className="mt-1 flex flex-wrap gap-1">
          {tags.slice(0, 6).map((tag, t) => (
            <span
              key={`${t}:${tag}`}
              className="rounded-full bg-[#efe6d1] px-1.5 py-px text-[10px] tracking-wide text-[#6b6356] uppercase dark:bg-neutral-700 dark:text-neutral-300"
            >
              {tag}
            </span>
          ))}
        </div>
      )}
      {query !== "" && <MatchSnippet body={body} query={query} />}
    </>
  );
}

function Hint({ children }: { children: ReactNode }) {
  return <p className="px-5 py-4 text-sm text-[#a59985] dark:text-neutral-500">{children}</p>;
}

/** The excerpt around the query in a note's body. Rendered as text: note content is never markup. */
export function MatchSnippet({ body, query }: { body: string; query: string }) {
  const parts = snippetParts(body, query);
  if (!parts) return null;
  return (
    <p className="mt-1 line-clamp-2 text-[12px] leading-snug text-[#6b6356] dark:text-neutral-400">
      {parts.leadingEllipsis && "…"}
      {parts.before}
      <mark className="rounded-sm bg-yellow-100 text-inherit dark:bg-yellow-700/60">{parts.match}</mark>
      {parts.after}
      {parts.trailingEllipsis && "…"}
    </p>
  );
}
