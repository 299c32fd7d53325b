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
  onStateChange: (state: WikilinkPopupState | null) => void;
}

export const MAX_SUGGESTIONS = 10;

const collator = new Intl.Collator();

/** The notes offered for a query: prefix matches before inner matches, then by title. */
export function rankCatalog(catalog: readonly CatalogEntry[], query: string): CatalogEntry[] {
  const key = query.trim().toLowerCase();
  const scored: { entry: CatalogEntry; score: number }[] = [];
  for (const entry of catalog) {
    const title = entry.title.toLowerCase();
    const slug = entry.slug.toLowerCase();
    let score = 0;
    if (key === "") score = 1;
    else if (title.startsWith(key) || slug.startsWith(key)) score = 3;
    else if (title.includes(key) || slug.includes(key)) score = 2;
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
        items: ({ query }) => rankCatalog(options.getCatalog(), query),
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
