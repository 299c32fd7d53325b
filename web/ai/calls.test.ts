import { describe, expect, it } from "vitest";
import { answerEvents } from "../../tests/standins/messagesStream.mjs";
import { completeCaptureDirect, completeCaptureViaProxy, NOT_SIGNED_IN, streamDirect, streamViaAiProxy } from "./calls";
import { buildMorningCoffeeRequest, buildTextCaptureRequest } from "./requests";

interface Seen {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string;
}

type Reply = () => Response;

/** A fetch that logs each request and answers with the next reply of the list. */
function fakeFetch(replies: Reply[]) {
  const seen: Seen[] = [];
  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((v, k) => (headers[k] = v));
    seen.push({ url: String(input), method: init.method ?? "GET", headers, body: String(init.body ?? "") });
    const reply = replies.shift();
    if (!reply) throw new TypeError("no more replies");
    return reply();
  };
  return { fetch, seen };
}

const enc = new TextEncoder();

function sse(events: string[], { dropAfter }: { dropAfter?: number } = {}): Response {
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      events.forEach((e, i) => {
        if (dropAfter !== undefined && i === dropAfter) return;
        if (dropAfter === undefined || i < dropAfter) c.enqueue(enc.encode(e));
      });
      if (dropAfter !== undefined) c.error(new TypeError("connection dropped"));
      else c.close();
    },
  });
  return new Response(body, { status: 200, headers: { "content-type": "text/event-stream" } });
}

const json = (status: number, body: unknown, headers: Record<string, string> = {}) => () =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });

const request = buildMorningCoffeeRequest("TODAY: 2026-03-14");
const direct = (fetch: ReturnType<typeof fakeFetch>["fetch"]) => ({ fetch, baseURL: "http://127.0.0.1:9/api" });

async function outcome(run: Promise<string>) {
  try {
    return { answer: await run, error: null };
  } catch (err) {
    return { answer: null, error: (err as Error).message };
  }
}

describe("direct route", () => {
  it("posts the request with stream: true and the required headers, and streams the text", async () => {
    const { fetch, seen } = fakeFetch([() => sse(answerEvents(["Two ", "notes."]))]);
    const pieces: string[] = [];
    expect(await streamDirect("sk-test", request, (p) => pieces.push(p), direct(fetch))).toBe("Two notes.");
    expect(pieces).toEqual(["Two ", "notes."]);
    expect(seen).toHaveLength(1);
    expect(seen[0].url).toBe("http://127.0.0.1:9/api/v1/messages");
    expect(seen[0].method).toBe("POST");
    expect(seen[0].body).toBe(JSON.stringify({ ...request, stream: true }));
    expect(seen[0].headers).toMatchObject({
      "x-api-key": "sk-test",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
      "content-type": "application/json",
      accept: "application/json",
    });
    expect(seen[0].headers.authorization).toBeUndefined();
  });

  it("repeats a 429 after its retry-after, at most twice", async () => {
    const busy = json(429, { type: "error", error: { type: "rate_limit_error", message: "Slow down" } }, { "retry-after": "0" });
    const ok = await outcome(streamDirect("k", request, undefined, direct(fakeFetch([busy, () => sse(answerEvents(["ok"]))]).fetch)));
    expect(ok).toEqual({ answer: "ok", error: null });
    const { fetch, seen } = fakeFetch([busy, busy, busy, busy]);
    const failed = await outcome(streamDirect("k", request, undefined, direct(fetch)));
    expect(seen).toHaveLength(3);
    expect(failed.error).toMatch(/^429 Slow down/);
  });

  it.each([
    ["a 401", () => json(401, { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } })(), /^401 invalid x-api-key/],
    ["an error event mid-stream", () => sse(answerEvents(["Half"], { error: { type: "overloaded_error", message: "Overloaded" } })), /Overloaded/],
    ["a stream without message_stop", () => sse(answerEvents(["Half"], { noStop: true })), /stream ended without producing a Message/],
    ["a dropped connection", () => sse(answerEvents(["Half", "more"]), { dropAfter: 4 }), /./],
    ["an answer without text", () => sse(answerEvents([])), /^Claude returned no text content$/],
    ["an answer of blanks", () => sse(answerEvents(["  "])), /^Claude returned no text content$/],
  ])("%s fails the call", async (_, reply, message) => {
    const result = await outcome(streamDirect("k", request, undefined, direct(fakeFetch([reply, reply, reply]).fetch)));
    expect(result.answer).toBeNull();
    expect(result.error).toMatch(message);
  });

  it("capture takes the answer trimmed", async () => {
    const { fetch } = fakeFetch([() => sse(answerEvents(["\n---\ntype: source\n", "---\n# T\n\n"]))]);
    expect(await completeCaptureDirect("k", buildTextCaptureRequest(undefined, "x"), direct(fetch))).toBe("---\ntype: source\n---\n# T");
  });
});

describe("proxy route", () => {
  const session = { access_token: "tok-1" };
  const proxy = (fetch: ReturnType<typeof fakeFetch>["fetch"], signedIn = true) => ({
    fetch,
    currentSession: async () => (signedIn ? session : null),
    functionsBaseUrl: "https://backend.test/functions/v1",
  });

  it("posts feature and payload with the bearer token, and reads a CRLF stream", async () => {
    const { fetch, seen } = fakeFetch([() => sse(answerEvents(["Hello ", "there"], { eol: "\r\n" }))]);
    const pieces: string[] = [];
    expect(await streamViaAiProxy("morning_coffee", request, (p) => pieces.push(p), proxy(fetch))).toBe("Hello there");
    expect(pieces).toEqual(["Hello ", "there"]);
    expect(seen[0]).toMatchObject({
      url: "https://backend.test/functions/v1/ai-proxy",
      method: "POST",
      headers: { authorization: "Bearer tok-1", "content-type": "application/json" },
      body: JSON.stringify({ feature: "morning_coffee", payload: request }),
    });
  });

  it.each([
    ["a JSON error string", json(402, { error: "Out of credits" }), "Out of credits"],
    // The proxy's quota: its text as is, and no retry of its own.
    ["a spent quota", json(429, { error: "Too many AI requests; try again in a few minutes." }, { "retry-after": "60" }), "Too many AI requests; try again in a few minutes."],
    ["another body", () => new Response("x".repeat(400), { status: 500 }), `AI proxy error (500): ${"x".repeat(300)}`],
    ["no body", () => new Response(null, { status: 204 }), "AI proxy returned no body stream."],
    ["an error event", () => sse(answerEvents(["Half"], { error: { type: "overloaded_error", message: "Overloaded" } })), "Overloaded"],
    ["a stream that stops early", () => sse(answerEvents(["Half"], { noStop: true })), "The answer stream ended before the answer was complete."],
    ["an empty answer", () => sse(answerEvents([])), "Claude returned no text content"],
  ])("%s fails the call", async (_, reply, message) => {
    expect(await outcome(completeCaptureViaProxy(request, proxy(fakeFetch([reply]).fetch)))).toEqual({ answer: null, error: message });
  });

  it("a session that ended meanwhile sends nothing", async () => {
    const { fetch, seen } = fakeFetch([]);
    expect((await outcome(streamViaAiProxy("capture", request, undefined, proxy(fetch, false)))).error).toBe(NOT_SIGNED_IN);
    expect(seen).toHaveLength(0);
  });
});
