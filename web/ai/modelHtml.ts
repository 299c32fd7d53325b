// Model text on the page: Markdown made into HTML, sanitised before it enters the page. Model text
// may echo whatever the notes or a captured page said, so nothing in it may run, load or navigate:
// scripts, frames, forms and event handlers go; images and other media go too, since fetching
// them would send requests the user never asked for. Links open outside the window; wikilinks
// open notes of the vault, never paths that climb out of it.
import DOMPurify from "dompurify";
import { markdownToHtml } from "../vault/markdown";

const FORBID_TAGS = ["img", "picture", "source", "video", "audio", "track", "svg", "math", "style", "form", "input", "button", "textarea", "select", "link", "meta", "base"];
// `background`: the web view fetches it for tables and their cells.
const FORBID_ATTR = ["style", "srcset", "action", "formaction", "target", "background"];

export function sanitizeModelHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    ADD_ATTR: ["data-wikilink", "data-alias"],
    FORBID_TAGS,
    FORBID_ATTR,
  });
}

/** The HTML shown for model Markdown (a leading front-matter block is left out). */
export function renderModelMarkdown(markdown: string): string {
  return sanitizeModelHtml(markdownToHtml(markdown).html);
}

/** A wikilink target the views may open: not empty, and no ".." segment. */
export function openableWikilink(target: string): boolean {
  return target !== "" && !target.split(/[\\/]/).some((segment) => segment === "..");
}

export type LinkAction = { kind: "note"; target: string } | { kind: "url"; url: string } | { kind: "none" };

const OUTSIDE_SCHEMES = new Set(["http:", "https:", "mailto:"]);

/** What a click inside model HTML does. Every click on a link is handled here, never by the page. */
export function linkActionFor(element: Element | null): LinkAction | null {
  const wikilink = element?.closest("span[data-wikilink]");
  if (wikilink) {
    const target = wikilink.getAttribute("data-wikilink") ?? "";
    return openableWikilink(target) ? { kind: "note", target } : { kind: "none" };
  }
  const anchor = element?.closest("a");
  if (!anchor) return null;
  const href = anchor.getAttribute("href") ?? "";
  try {
    const url = new URL(href);
    if (OUTSIDE_SCHEMES.has(url.protocol)) return { kind: "url", url: url.href };
  } catch {
    // a relative or malformed address leads nowhere
  }
  return { kind: "none" };
}
