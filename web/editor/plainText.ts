// The plain-text alternative of a copied note. The HTML is only ever read as text: tags are cut
// out by pattern and character references decoded in a detached document, so nothing in the note
// runs or loads.

// A start or end tag, with quoted attribute values that may hold ">".
const TAG = /<\/?[A-Za-z][^\s/>]*(?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>|<![A-Za-z][^>]*>/g;
const COMMENT = /<!--[\s\S]*?-->/g;

export function htmlToPlainText(html: string): string {
  const marked = html
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<li(?=[\s/>])[^>]*>/gi, "• ")
    .replace(/<\/li>/gi, "</li>\n")
    .replace(/<\/(p|h[1-6]|blockquote|pre|tr)>/gi, "</$1>\n\n")
    .replace(/<\/(ul|ol|table)>/gi, "</$1>\n\n")
    .replace(/<td(?=[\s/>])[^>]*>/gi, "")
    .replace(/<\/td>/gi, "\t");

  const text = decodeCharacterReferences(marked.replace(COMMENT, "").replace(TAG, ""));

  return text
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

let decoder: HTMLTextAreaElement | null = null;

/** Decodes "&amp;", "&#x41;" and the rest; a textarea's content is never markup. */
function decodeCharacterReferences(text: string): string {
  if (!text.includes("&")) return text;
  if (!decoder) decoder = document.implementation.createHTMLDocument("").createElement("textarea");
  decoder.innerHTML = text;
  return decoder.value;
}
