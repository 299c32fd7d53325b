// The model calls on both routes. Direct: the Messages API with the user's key, through the SDK.
// Proxy: the hosted AI proxy with the signed-in session. Both go through the shell's HTTP plugin
// (`fetch` is `nativeFetch` in the app), and on both a stream counts as an answer only when it
// ended with `message_stop`, carried no error event and held some text.
import Anthropic from "@anthropic-ai/sdk";
import type { CatalogEntry } from "../vault/catalog";
import { AiEventStreamReader, EmptyAnswerError } from "./eventStream";
import {
  buildMorningCoffeeRequest,
  buildStoryModeRequest,
  buildTextCaptureRequest,
  buildUrlCaptureRequest,
  type AiFeature,
  type AiRequest,
} from "./requests";
import type { AiSession } from "./route";

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;
type OnText = (piece: string) => void;

export interface DirectDeps {
  fetch: Fetch;
  /** The Messages API's base address (a build setting). */
  baseURL: string;
}

export interface ProxyDeps {
  fetch: Fetch;
  currentSession(): Promise<AiSession | null>;
  /** The hosted backend's functions address ("<backend>/functions/v1"); null when there is none. */
  functionsBaseUrl: string | null;
}

export const ANTHROPIC_VERSION = "2023-06-01";

// ------------------------------------------------------------------ direct

/** Streams the request; resolves with the answer's text once `message_stop` has arrived. */
export async function streamDirect(apiKey: string, request: AiRequest, onText: OnText | undefined, deps: DirectDeps): Promise<string> {
  // One client per call: nothing of it (the key included) outlives the call.
  // The key travels in x-api-key, the Messages API's own header, not as a bearer token.
  const client = new Anthropic({
    apiKey: null,
    authToken: null,
    baseURL: deps.baseURL,
    fetch: deps.fetch,
    dangerouslyAllowBrowser: true,
    maxRetries: 2,
    timeout: 10 * 60 * 1000,
    defaultHeaders: { "x-api-key": apiKey, "anthropic-version": ANTHROPIC_VERSION },
  });
  const stream = client.messages.stream(request);
  if (onText) stream.on("text", (piece) => onText(piece));
  // Rejects on an error event, a dropped connection, and a stream without `message_stop`.
  const message = await stream.finalMessage();
  const first = message.content.find((block) => block.type === "text");
  if (!first || first.type !== "text" || first.text.trim() === "") throw new EmptyAnswerError();
  return first.text;
}

export const streamCoffeeDirect = (apiKey: string, contextText: string, onText: OnText, deps: DirectDeps) =>
  streamDirect(apiKey, buildMorningCoffeeRequest(contextText), onText, deps);

export const streamStoryModeDirect = (apiKey: string, question: string, catalog: CatalogEntry[], onText: OnText, deps: DirectDeps) =>
  streamDirect(apiKey, buildStoryModeRequest(question, catalog), onText, deps);

/** The first text block of the answer, trimmed. */
export async function completeCaptureDirect(apiKey: string, request: AiRequest, deps: DirectDeps): Promise<string> {
  return (await streamDirect(apiKey, request, undefined, deps)).trim();
}

export const captureUrlDirect = (apiKey: string, url: string, title: string, text: string, deps: DirectDeps) =>
  completeCaptureDirect(apiKey, buildUrlCaptureRequest(url, title, text), deps);

export const captureTextDirect = (apiKey: string, title: string | undefined, text: string, deps: DirectDeps) =>
  completeCaptureDirect(apiKey, buildTextCaptureRequest(title, text), deps);

// ------------------------------------------------------------------ proxy

export const NOT_SIGNED_IN = "You are not signed in. The AI features need a signed-in session.";

/** Posts the request to the AI proxy and reads its event stream; resolves with the whole text. */
export async function streamViaAiProxy(feature: AiFeature, payload: AiRequest, onText: OnText | undefined, deps: ProxyDeps): Promise<string> {
  const session = await deps.currentSession();
  if (!session || deps.functionsBaseUrl === null) throw new Error(NOT_SIGNED_IN);
  const response = await deps.fetch(`${deps.functionsBaseUrl}/ai-proxy`, {
    method: "POST",
    headers: { Authorization: `Bearer ${session.access_token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ feature, payload }),
  });
  if (response.status < 200 || response.status > 299) {
    const body = await response.text().catch(() => "");
    let message = `AI proxy error (${response.status}): ${body.slice(0, 300)}`;
    try {
      const parsed = JSON.parse(body) as unknown;
      if (parsed && typeof parsed === "object" && typeof (parsed as { error?: unknown }).error === "string") {
        message = (parsed as { error: string }).error;
      }
    } catch {
      // not JSON: the generic message stands
    }
    throw new Error(message);
  }
  if (!response.body) throw new Error("AI proxy returned no body stream.");
  const reader = new AiEventStreamReader(onText);
  const body = response.body.getReader();
  for (;;) {
    const { done, value } = await body.read();
    if (done) break;
    reader.push(value);
  }
  return reader.finish();
}

export const streamCoffeeViaProxy = (contextText: string, onText: OnText, deps: ProxyDeps) =>
  streamViaAiProxy("morning_coffee", buildMorningCoffeeRequest(contextText), onText, deps);

export const streamStoryModeViaProxy = (question: string, catalog: CatalogEntry[], onText: OnText, deps: ProxyDeps) =>
  streamViaAiProxy("story_mode", buildStoryModeRequest(question, catalog), onText, deps);

export async function completeCaptureViaProxy(request: AiRequest, deps: ProxyDeps): Promise<string> {
  return (await streamViaAiProxy("capture", request, undefined, deps)).trim();
}

export const captureUrlViaProxy = (url: string, title: string, text: string, deps: ProxyDeps) =>
  completeCaptureViaProxy(buildUrlCaptureRequest(url, title, text), deps);

export const captureTextViaProxy = (title: string | undefined, text: string, deps: ProxyDeps) =>
  completeCaptureViaProxy(buildTextCaptureRequest(title, text), deps);
