// The life of the rich editor behind `NoteEditor`: one editor instance per note path, the delayed
// save, and what happens when a text arrives from outside.
//
// Every save names the note it was made for, and a pending edit is never dropped: whatever ends
// the current instance or replaces its text first hands the edit to `save` for its own note.
import { Editor, type Extensions } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import type { Transaction } from "@tiptap/pm/state";
import { htmlToMarkdown, splitFrontmatter } from "../vault";
import { lazyNodeViews } from "./lazyBlocks";
import { bindLoaded, loadNote, saveBody, type SavedBody } from "./sourceSave";

export interface NoteEditorHost {
  element: HTMLElement;
  extensions: () => Extensions;
  /** Classes of the editable text column. */
  className?: string;
  debounceMs: () => number;
  save: (markdown: string, path: string) => void;
  openWikilink: (target: string) => void;
  openLink: (href: string) => void;
}

// Echoes of our own saves may arrive after a newer save went out; remember a few.
const RECENT_SAVES = 8;

export class NoteEditorController {
  editor: Editor | null = null;
  /** The note the current instance holds. */
  path: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  /** The document last loaded or saved, and the source text of its blocks. */
  private lastDoc: PMNode | null = null;
  private saved: SavedBody | null = null;
  private lastMarkdown: string | null = null;
  private frontmatter = "";
  private recentSaves: string[] = [];

  constructor(private readonly host: NoteEditorHost) {}

  /** A new instance for `path`, loaded with `markdown`. A pending edit goes to its own note first. */
  open(path: string, markdown: string): Editor {
    this.flush();
    this.destroyEditor();
    // Made empty and then filled: with the content given at creation, the editor renders the
    // document again when its plugins arrive, which on a long note costs a second full render.
    const editor = new Editor({
      element: this.host.element,
      extensions: this.host.extensions(),
      content: "",
      editorProps: {
        attributes: this.host.className ? { class: this.host.className } : {},
        handleClick: (_view, _pos, event) => this.clickedWikilink(event),
        handleDOMEvents: { click: (_view, event) => this.clickedLink(event) },
      },
      onUpdate: ({ transaction }) => this.changed(transaction),
    });
    // WebKit has no scroll anchoring, so ProseMirror would measure the page around every update
    // to keep the scroll position; on a long note that costs tens of milliseconds per keystroke.
    // The caret is scrolled into view on typing anyway.
    const style = editor.view.dom.style as CSSStyleDeclaration & { overflowAnchor?: string };
    if (style.overflowAnchor == null) style.overflowAnchor = "auto";
    // Before any content: far blocks of a long note are drawn as placeholders from the start.
    editor.view.setProps({ nodeViews: lazyNodeViews(editor.schema, editor.view.props.nodeViews ?? {}) });
    this.editor = editor;
    this.path = path;
    this.load(markdown);
    return editor;
  }

  /** A new text for the open note from the root: our own echo, or a text from elsewhere. */
  receive(markdown: string): void {
    const editor = this.editor;
    if (!editor) return;
    if (markdown === this.lastMarkdown || this.recentSaves.includes(markdown)) return;

    // A text from elsewhere came after every save so far: a later text equal to one of them
    // (a tag added and taken off again) is no echo, and must be taken.
    this.recentSaves = [];
    if (this.timer !== null && !this.unchanged()) {
      // An edit is still waiting. It is the newest text of the body, so it stays on screen and
      // is written now, under the incoming front matter (a tags change, a pulled note).
      this.frontmatter = splitFrontmatter(markdown).frontmatter;
      this.flush();
      return;
    }
    this.cancelTimer();

    const incoming = splitFrontmatter(markdown);
    if (this.lastMarkdown !== null && incoming.body === splitFrontmatter(this.lastMarkdown).body) {
      // Only the front matter changed (the tags editor): the editor already shows this body.
      this.frontmatter = incoming.frontmatter;
      this.lastMarkdown = markdown;
      return;
    }

    this.load(markdown);
  }

  /** Replaces the content with `markdown`, remembering the source text of each block. */
  private load(markdown: string): void {
    const editor = this.editor!;
    const loaded = loadNote(editor.schema, markdown);
    this.frontmatter = loaded.frontmatter;
    editor.chain().setMeta("addToHistory", false).setContent(loaded.content, { emitUpdate: false }).run();
    this.settle();
    this.lastDoc = editor.state.doc;
    this.saved = bindLoaded(loaded, editor.state.doc);
    this.lastMarkdown = markdown;
    this.recentSaves = [];
  }

  private unchanged(): boolean {
    const doc = this.editor?.state.doc;
    return !!doc && !!this.lastDoc && (doc === this.lastDoc || doc.eq(this.lastDoc));
  }

  /** Performs a pending save at once. Nothing happens when none is pending. */
  flush(): void {
    if (this.timer === null) return;
    this.cancelTimer();
    this.saveNow();
  }

  hasPendingSave(): boolean {
    return this.timer !== null;
  }

  /** Ends the instance; a pending edit is saved first. */
  destroy(): void {
    this.flush();
    this.destroyEditor();
  }

  private destroyEditor(): void {
    this.cancelTimer();
    this.editor?.destroy();
    this.editor = null;
    this.path = null;
  }

  private changed(transaction: Transaction): void {
    // Only a change the user made counts; plugins that merely normalise the document on a
    // click or a selection change (the trailing paragraph, table repair) never cause a write.
    if (!transaction.docChanged) return;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.saveNow();
    }, this.host.debounceMs());
  }

  private saveNow(): void {
    const editor = this.editor;
    const path = this.path;
    if (!editor || path === null) return;
    if (this.unchanged()) return;
    const doc = editor.state.doc;
    this.lastDoc = doc;
    let markdown: string;
    if (this.saved) {
      const result = saveBody(this.saved, doc, editor.schema, this.frontmatter);
      this.saved = result.body;
      markdown = result.markdown;
    } else {
      markdown = htmlToMarkdown(editor.getHTML(), this.frontmatter);
    }
    this.lastMarkdown = markdown;
    this.recentSaves.push(markdown);
    if (this.recentSaves.length > RECENT_SAVES) this.recentSaves.shift();
    this.host.save(markdown, path);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Lets plugins that normalise the loaded document do so without it counting as an edit. */
  private settle(): void {
    const editor = this.editor!;
    editor.view.dispatch(editor.state.tr.setMeta("addToHistory", false).setMeta("preventUpdate", true));
  }

  private clickedWikilink(event: MouseEvent): boolean {
    const el = (event.target as Element | null)?.closest?.("[data-wikilink]");
    if (!el) return false;
    const target = el.getAttribute("data-wikilink");
    if (target) this.host.openWikilink(target);
    return true;
  }

  private clickedLink(event: MouseEvent): boolean {
    const a = (event.target as Element | null)?.closest?.("a[href]");
    if (!a || !this.editor?.view.dom.contains(a)) return false;
    // The page never follows a link itself.
    event.preventDefault();
    if (event.button !== 0) return true;
    const href = a.getAttribute("href");
    if (href) this.host.openLink(href);
    return true;
  }
}
