import type { Extensions } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import Code from "@tiptap/extension-code";
import { TableKit } from "@tiptap/extension-table";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { LazyBlocks } from "./lazyBlocks";
import { PastedLines } from "./pastedLines";
import { NoteLink, NotePlaceholder, NoteTable } from "./perKey";
import { CalloutNode, HtmlCommentNode, WikilinkNode } from "./nodes";
import { wikilinkSuggestion, type WikilinkSuggestionOptions } from "./wikilinkSuggestion";

export const PLACEHOLDER_TEXT = "Start writing…";

/** The note editor's extensions, in order. */
export function noteEditorExtensions(suggestion: Partial<WikilinkSuggestionOptions> = {}): Extensions {
  return [
    StarterKit.configure({
      link: false,
      undoRedo: { depth: 100, newGroupDelay: 500 },
      code: false,
    }),
    // Inline code keeps the marks around it: a link or bold on code is common in notes, and
    // shutting them out would drop the link's address on the next save. Registered after the
    // other marks, code is written innermost.
    Code.extend({ excludes: "" }),
    // Links open through the system browser (see the editor's click handling), never in the page.
    NoteLink.configure({ openOnClick: false, autolink: true, linkOnPaste: true, defaultProtocol: "http" }),
    NotePlaceholder.configure({ placeholder: PLACEHOLDER_TEXT }),
    NoteTable.configure({ resizable: false }),
    TableKit.configure({ table: false }),
    TaskList,
    // The marker attribute also on the live item, where the style sheet lays out the checkbox row.
    TaskItem.extend({
      addAttributes() {
        return {
          ...this.parent?.(),
          // How the note ticked the box ("X" or "x"), so a changed line keeps it.
          box: {
            default: null,
            parseHTML: (element: HTMLElement) => element.getAttribute("data-box"),
            renderHTML: (attributes: { box?: string | null }) => (attributes.box ? { "data-box": attributes.box } : {}),
          },
        };
      },
    }).configure({ nested: false, HTMLAttributes: { "data-type": "taskItem" } }),
    CalloutNode,
    HtmlCommentNode,
    WikilinkNode,
    wikilinkSuggestion.configure(suggestion),
    LazyBlocks,
    PastedLines,
  ];
}
