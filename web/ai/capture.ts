// Capture: a web page or a pasted text made into a structured source note in raw/.
import { createNumberedNote, slugify, type NoteCreation } from "./notes";
import { fetchPageHtml, type PageFetchDeps } from "./pageFetch";
import { buildTextCaptureRequest, buildUrlCaptureRequest, cutCaptureText } from "./requests";
import { routeCredential, type AiRoute } from "./route";
import type { AiServices } from "./services";

export type CaptureMode = "url" | "text";
export type CaptureProgress = "idle" | "fetching" | "summarizing" | "saving" | "error";

export interface ArticleText {
  title: string;
  text: string;
}

export const STRIP_SELECTORS = [
  "script",
  "style",
  "noscript",
  "iframe",
  "svg",
  "nav",
  "header",
  "footer",
  "aside",
  "form",
  "[aria-hidden='true']",
  ".advertisement",
  ".ads",
] as const;

/** Title and plain text of a page, parsed inertly (nothing in it runs or loads). */
export function extractArticle(html: string): ArticleText {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const selector of STRIP_SELECTORS) for (const el of doc.querySelectorAll(selector)) el.remove();
  const candidates = [
    doc.querySelector('meta[property="og:title"]')?.getAttribute("content"),
    doc.querySelector("title")?.textContent,
    doc.querySelector("h1")?.textContent,
  ];
  const title = candidates.map((t) => (t ?? "").trim()).find((t) => t !== "") ?? "Untitled";
  const root = doc.querySelector("article") ?? doc.querySelector("main") ?? doc.querySelector("[role='main']") ?? doc.body;
  const text = (root?.textContent ?? "").replace(/\s+/g, " ").trim();
  return { title, text };
}

/**
 * The title the model gave in its "source_title:" line: white space after the colon is skipped
 * (line breaks too), the rest of that line is taken, trimmed, and one quote is removed at each
 * end. Null when there is no such line.
 */
export function titleFromAnswer(answer: string): string | null {
  const m = /^source_title:/m.exec(answer);
  if (!m) return null;
  const rest = answer.slice(m.index + m[0].length).replace(/^\s+/, "");
  const line = rest.split(/\r\n|\r|\n/)[0].trim();
  return line.replace(/^["']/, "").replace(/["']$/, "");
}

export interface CaptureDeps {
  services: AiServices;
  page: PageFetchDeps;
  notes: NoteCreation;
  now?: () => Date;
}

const nowOf = (deps: CaptureDeps) => (deps.now ?? (() => new Date()))();

async function saveSource(deps: CaptureDeps, vaultPath: string, base: string, answer: string): Promise<string> {
  const name = base !== "" ? base : `capture-${nowOf(deps).getTime()}`;
  const text = answer.endsWith("\n") ? answer : `${answer}\n`;
  return createNumberedNote(deps.notes, `${vaultPath}/raw`, name, text, { recursive: false });
}

export async function captureUrl(
  deps: CaptureDeps,
  route: AiRoute,
  vaultPath: string,
  url: string,
  onProgress: (p: CaptureProgress) => void,
  signal?: AbortSignal,
): Promise<string> {
  routeCredential(route);
  onProgress("fetching");
  const html = await fetchPageHtml(url, deps.page, signal);
  const article = extractArticle(html);
  const text = cutCaptureText(article.text);
  onProgress("summarizing");
  const answer = (await deps.services.run(route, "capture", buildUrlCaptureRequest(url, article.title, text, nowOf(deps)))).trim();
  onProgress("saving");
  return saveSource(deps, vaultPath, slugify(article.title), answer);
}

export async function captureText(
  deps: CaptureDeps,
  route: AiRoute,
  vaultPath: string,
  text: string,
  title: string | undefined,
  onProgress: (p: CaptureProgress) => void,
): Promise<string> {
  routeCredential(route);
  onProgress("summarizing");
  const request = buildTextCaptureRequest(title, cutCaptureText(text), nowOf(deps));
  const answer = (await deps.services.run(route, "capture", request)).trim();
  onProgress("saving");
  const fromAnswer = titleFromAnswer(answer);
  return saveSource(deps, vaultPath, slugify(fromAnswer ?? title ?? ""), answer);
}
