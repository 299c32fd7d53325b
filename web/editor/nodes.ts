// The program's own nodes: callouts, comment blocks and wikilinks. Each parses exactly the marker
// that the Markdown reader emits and renders the marker that the Markdown writer reads back.
import { InputRule, mergeAttributes, Node } from "@tiptap/core";
import { lastPathSegment } from "../vault";

export const CalloutNode = Node.create({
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

  // On screen only: the style sheet colours callouts and draws the untitled heading from
  // `data-callout-type`; the saved HTML keeps to the marker form.
  addNodeView() {
    return ({ node }) => {
      const dom = document.createElement("div");
      const paint = (n: typeof node) => {
        dom.className = "callout";
        dom.setAttribute("data-callout", n.attrs.type);
        dom.setAttribute("data-callout-type", n.attrs.type);
        if (n.attrs.title) dom.setAttribute("data-callout-title", n.attrs.title);
        else dom.removeAttribute("data-callout-title");
      };
      paint(node);
      return {
        dom,
        contentDOM: dom,
        update: (next) => {
          if (next.type.name !== "callout") return false;
          paint(next);
          return true;
        },
      };
    };
  },
});

export const COMMENT_PREVIEW_LENGTH = 120;

/** The visible text of a comment block: "<!-- ", the content (cut at 120, trimmed), " -->". */
export function commentLabel(content: string): string {
  const cut = content.length > COMMENT_PREVIEW_LENGTH ? `${content.slice(0, COMMENT_PREVIEW_LENGTH)}…` : content;
  return `<!-- ${cut.trim()} -->`;
}

export const HtmlCommentNode = Node.create({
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
    return ["div", mergeAttributes({ class: "twr-comment" }, HTMLAttributes), commentLabel(node.attrs.content)];
  },
});

/** A complete link typed before the caret: "[[target]]" or "[[target|alias]]". */
export const wikilinkTypingPattern = /\[\[([^\[\]|]+)(?:\|([^\[\]]+))?\]\]$/;

export const WikilinkNode = Node.create({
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
    return ["span", mergeAttributes({ class: "wikilink" }, HTMLAttributes), wikilinkLabel(node.attrs)];
  },

  renderText({ node }) {
    return wikilinkLabel(node.attrs);
  },

  addInputRules() {
    const type = this.type;
    return [
      new InputRule({
        find: wikilinkTypingPattern,
        handler: ({ state, range, match }) => {
          state.tr.replaceWith(range.from, range.to, type.create({ target: match[1], alias: match[2] ?? null }));
        },
      }),
    ];
  },
});

export function wikilinkLabel(attrs: { target?: string | null; alias?: string | null }): string {
  return attrs.alias ? attrs.alias : lastPathSegment(attrs.target ?? "");
}
