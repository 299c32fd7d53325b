// "[[" autocomplete: offers the vault's notes while a wikilink is typed and inserts the chosen one.
import { Extension } from "@tiptap/core";
import { PluginKey } from "@tiptap/pm/state";
import Suggestion, { type SuggestionProps } from "@tiptap/suggestion";
import type { CatalogEntry } from "../vault";

export interface WikilinkPopupState {
  items: CatalogEntry[];
  /** Where the typed "[[" sits on screen, or null. */
  rect: { left: number; bottom: number } | null;
  selectedIndex: number;
  onSelect: (index: number) => void;
}

export interface WikilinkSuggestionOptions {
  getCatalog: () => readonly CatalogEntry[];
  /** `getCatalog` gives a catalogue in title order (the vault index's). */
  catalogSortedByTitle?: boolean;
  onStateChange: (state: WikilinkPopupState | null) => void;
}

export const MAX_SUGGESTIONS = 10;

const collator = new Intl.Collator();

// Catalogue entries never change (a changed note gets a new entry): lower-cased once each, kept
// on the entry under a hidden key (cheaper to reach than a WeakMap entry).
interface Lowered {
  title: string;
  slug: string;
}
const LOWERED = Symbol("suggestion fields");
const lowered = new WeakMap<CatalogEntry, Lowered>();
function lowerOf(entry: CatalogEntry): Lowered {
  const held = (entry as { [LOWERED]?: Lowered })[LOWERED];
  if (held) return held;
  let l = lowered.get(entry);
  if (l) return l;
  // Copied into strings of their own: a view into a note's whole text is slow to search.
  l = { title: (entry.title.toLowerCase() + " ").slice(0, -1), slug: (entry.slug.toLowerCase() + " ").slice(0, -1) };
  if (Object.isExtensible(entry)) Object.defineProperty(entry, LOWERED, { value: l });
  else lowered.set(entry, l);
  return l;
}

function scoreOf(entry: CatalogEntry, key: string): number {
  if (key === "") return 1;
  const { title, slug } = lowerOf(entry);
  if (title.startsWith(key) || slug.startsWith(key)) return 3;
  if (title.includes(key) || slug.includes(key)) return 2;
  return 0;
}

/**
 * The notes offered for a query: prefix matches before inner matches, then by title.
 * `sortedByTitle`: the catalogue is in title order already (the vault index's), so the first ten
 * of each score in catalogue order are the answer, without comparing titles.
 */
export function rankCatalog(catalog: readonly CatalogEntry[], query: string, sortedByTitle = false): CatalogEntry[] {
  const key = query.trim().toLowerCase();
  if (sortedByTitle) {
    if (key === "") return catalog.slice(0, MAX_SUGGESTIONS);
    const byScore: CatalogEntry[][] = [[], [], [], []];
    for (const entry of catalog) {
      const score = scoreOf(entry, key);
      if (score > 0 && byScore[score].length < MAX_SUGGESTIONS) byScore[score].push(entry);
      if (score === 3 && byScore[3].length === MAX_SUGGESTIONS) break;
    }
    return [...byScore[3], ...byScore[2], ...byScore[1]].slice(0, MAX_SUGGESTIONS);
  }
  const scored: { entry: CatalogEntry; score: number }[] = [];
  for (const entry of catalog) {
    const score = scoreOf(entry, key);
    if (score > 0) scored.push({ entry, score });
  }
  scored.sort((a, b) => b.score - a.score || collator.compare(a.entry.title, b.entry.title));
  return scored.slice(0, MAX_SUGGESTIONS).map((s) => s.entry);
}

export const wikilinkSuggestionKey = new PluginKey("wikilinkSuggestion");

export const wikilinkSuggestion = Extension.create<WikilinkSuggestionOptions>({
  name: "wikilinkSuggestion",

  addOptions() {
    return {
      getCatalog: () => [],
      onStateChange: () => {},
    };
  },

  addProseMirrorPlugins() {
    const options = this.options;
    return [
      Suggestion<CatalogEntry, CatalogEntry>({
        editor: this.editor,
        pluginKey: wikilinkSuggestionKey,
        char: "[[",
        allowSpaces: true,
        allowedPrefixes: [" "],
        items: ({ query }) => rankCatalog(options.getCatalog(), query, options.catalogSortedByTitle),
        command: ({ editor, range, props: entry }) => {
          editor
            .chain()
            .focus()
            .insertContentAt(range, [
              { type: "wikilink", attrs: { target: entry.slug, alias: null } },
              { type: "text", text: " " },
            ])
            .run();
        },
        render: () => {
          let items: CatalogEntry[] = [];
          let selected = 0;
          let current: SuggestionProps<CatalogEntry, CatalogEntry> | null = null;

          const rect = (): WikilinkPopupState["rect"] => {
            const r = current?.clientRect?.();
            return r ? { left: r.left, bottom: r.bottom } : null;
          };
          const insert = (index: number) => {
            const entry = items[index];
            if (entry && current) current.command(entry);
          };
          const publish = () => options.onStateChange({ items, rect: rect(), selectedIndex: selected, onSelect: insert });
          const take = (props: SuggestionProps<CatalogEntry, CatalogEntry>) => {
            current = props;
            // While the list for a new query is computed the old one stays, so the highlight
            // does not jump back to the top on every keystroke.
            if (props.loading) return;
            items = props.items;
            if (selected >= items.length) selected = 0;
          };

          return {
            onStart: (props) => {
              selected = 0;
              items = [];
              take(props);
              publish();
            },
            onUpdate: (props) => {
              take(props);
              publish();
            },
            onExit: () => {
              current = null;
              items = [];
              options.onStateChange(null);
            },
            onKeyDown: ({ event }) => {
              if (event.key === "Escape") return true;
              if (items.length === 0) return false;
              if (event.key === "ArrowDown") {
                selected = (selected + 1) % items.length;
                publish();
                return true;
              }
              if (event.key === "ArrowUp") {
                selected = (selected - 1 + items.length) % items.length;
                publish();
                return true;
              }
              if (event.key === "Enter" || event.key === "Tab") {
                insert(selected);
                return true;
              }
              return false;
            },
          };
        },
      }),
    ];
  },
});
