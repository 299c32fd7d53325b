// The four model requests. Each is the body of one Messages API request, the same on both routes.
import { formatCatalogForPrompt, type CatalogEntry } from "../vault/catalog";
import { CAPTURE_TEXT_PROMPT, CAPTURE_URL_PROMPT, MORNING_COFFEE_SYSTEM_PROMPT, STORY_MODE_SYSTEM_PROMPT } from "./prompts";

export type AiFeature = "morning_coffee" | "story_mode" | "capture";

export interface AiTextBlock {
  type: "text";
  text: string;
  cache_control?: { type: "ephemeral" };
}

export interface AiRequest {
  model: string;
  max_tokens: number;
  system: string;
  messages: [{ role: "user"; content: string | AiTextBlock[] }];
}

export const MORNING_COFFEE_MODEL = "claude-haiku-4-5-20251001";
export const STORY_MODE_MODEL = "claude-opus-4-7";
export const CAPTURE_MODEL = "claude-haiku-4-5-20251001";
/** Capture sends at most this many UTF-16 code units of article or pasted text. */
export const CAPTURE_TEXT_LIMIT = 120000;

/** Today's UTC date, YYYY-MM-DD. */
export function utcDate(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The large context first, marked as a cacheable prefix; the short part after it, unmarked. */
function cachedContext(context: string, rest: string): AiTextBlock[] {
  return [
    { type: "text", text: context, cache_control: { type: "ephemeral" } },
    { type: "text", text: rest },
  ];
}

/** `contextText` is the vault context text of Vevodad Uvazir. */
export function buildMorningCoffeeRequest(contextText: string): AiRequest {
  return {
    model: MORNING_COFFEE_MODEL,
    max_tokens: 400,
    system: MORNING_COFFEE_SYSTEM_PROMPT,
    messages: [{ role: "user", content: cachedContext(`VAULT CONTEXT:\n\n${contextText}`, "Write my morning observation.") }],
  };
}

/** `question` comes trimmed from the caller. */
export function buildStoryModeRequest(question: string, catalog: CatalogEntry[]): AiRequest {
  return {
    model: STORY_MODE_MODEL,
    max_tokens: 1500,
    system: STORY_MODE_SYSTEM_PROMPT,
    messages: [
      { role: "user", content: cachedContext(`ATLAS CATALOG:\n\n${formatCatalogForPrompt(catalog)}`, `QUESTION: ${question}`) },
    ],
  };
}

export function buildUrlCaptureRequest(url: string, title: string, text: string, now: Date = new Date()): AiRequest {
  const content = [
    `URL: ${url}`,
    `Today's date: ${utcDate(now)}`,
    `Article title (from page metadata): ${title}`,
    "",
    "--- ARTICLE TEXT ---",
    text,
    "--- END ARTICLE TEXT ---",
  ].join("\n");
  return { model: CAPTURE_MODEL, max_tokens: 2000, system: CAPTURE_URL_PROMPT, messages: [{ role: "user", content }] };
}

export function buildTextCaptureRequest(title: string | undefined, text: string, now: Date = new Date()): AiRequest {
  const content = [
    `Today's date: ${utcDate(now)}`,
    title !== undefined ? `Title hint (from user): ${title}` : "Title hint: (none — infer from text)",
    "",
    "--- PASTED TEXT ---",
    text,
    "--- END PASTED TEXT ---",
  ].join("\n");
  return { model: CAPTURE_MODEL, max_tokens: 2000, system: CAPTURE_TEXT_PROMPT, messages: [{ role: "user", content }] };
}

/**
 * The first `CAPTURE_TEXT_LIMIT` code units. A cut that would split a surrogate pair keeps the
 * pair out, so the request never carries half a character.
 */
export function cutCaptureText(text: string): string {
  if (text.length <= CAPTURE_TEXT_LIMIT) return text;
  const high = text.charCodeAt(CAPTURE_TEXT_LIMIT - 1);
  const splitsPair = high >= 0xd800 && high <= 0xdbff;
  return text.slice(0, splitsPair ? CAPTURE_TEXT_LIMIT - 1 : CAPTURE_TEXT_LIMIT);
}
