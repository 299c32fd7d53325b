/**
 * Loads editor HTML into a headless rich-text editor with the note editor's schema and gives
 * back the editor's own HTML, as a save would see it. The callout, comment and wikilink nodes
 * here are minimal stand-ins that parse and render the same markers as the editor's nodes.
 */
import { Editor, Node, mergeAttributes } from "@tiptap/core";
import StarterKit from "@tiptap/starter-kit";
import { TaskItem, TaskList } from "@tiptap/extension-list";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";

const Callout = Node.create({
  name: "callout",
  group: "block",
  content: "block+",
  defining: true,
  addAttributes() {
    return {
      type: {
        default: "info",
        parseHTML: (el) => el.getAttribute("data-callout") || "info",
        renderHTML: (attrs) => ({ "data-callout": attrs.type }),
      },
      title: {
        default: "",
        parseHTML: (el) => el.getAttribute("data-callout-title") ?? "",
        renderHTML: (attrs) => (attrs.title ? { "data-callout-title": attrs.title } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: "div.callout[data-callout]" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["div", mergeAttributes({ class: "callout" }, HTMLAttributes), 0];
  },
});

const HtmlComment = Node.create({
  name: "htmlComment",
  group: "block",
  atom: true,
  selectable: true,
  addAttributes() {
    return {
      content: {
        default: "",
        parseHTML: (el) => el.getAttribute("data-twr-comment") ?? "",
        renderHTML: (attrs) => ({ "data-twr-comment": attrs.content }),
      },
    };
  },
  parseHTML() {
    return [{ tag: "div.twr-comment[data-twr-comment]" }];
  },
  renderHTML({ node, HTMLAttributes }) {
    const content: string = node.attrs.content;
    const shown = content.length > 120 ? `${content.slice(0, 120)}…` : content;
    return ["div", mergeAttributes({ class: "twr-comment" }, HTMLAttributes), `<!-- ${shown.trim()} -->`];
  },
});

const Wikilink = Node.create({
  name: "wikilink",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  addAttributes() {
    return {
      target: {
        default: "",
        parseHTML: (el) => el.getAttribute("data-wikilink") ?? "",
        renderHTML: (attrs) => ({ "data-wikilink": attrs.target }),
      },
      alias: {
        default: null,
        parseHTML: (el) => el.getAttribute("data-alias"),
        renderHTML: (attrs) => (attrs.alias ? { "data-alias": attrs.alias } : {}),
      },
    };
  },
  parseHTML() {
    return [{ tag: "span[data-wikilink]" }];
  },
  renderHTML({ node, HTMLAttributes }) {
    const target: string = node.attrs.target;
    const label = node.attrs.alias || target.slice(target.lastIndexOf("/") + 1);
    return ["span", mergeAttributes({ class: "wikilink" }, HTMLAttributes), label];
  },
});

export function createTestEditor(html: string): Editor {
  return new Editor({
    element: document.createElement("div"),
    extensions: [
      StarterKit,
      Table.configure({ resizable: false }),
      TableRow,
      TableHeader,
      TableCell,
      TaskList,
      TaskItem.configure({ nested: false }),
      Callout,
      HtmlComment,
      Wikilink,
    ],
    content: html,
  });
}

/** The editor's HTML after loading `html`. */
export function throughEditor(html: string): string {
  const editor = createTestEditor(html);
  try {
    return editor.getHTML();
  } finally {
    editor.destroy();
  }
}
