// The AI proxy's handler on its own (no window, no database): who may call it, what it forwards to
// the Messages API, how much of a request it reads, and how it keeps to each user's quota (the
// quota's SQL function itself is tested in aiQuota.test.mjs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { FEATURES, MAX_BODY_BYTES, QUOTA_MESSAGE, handleAiProxy } from "../../backend/functions/ai-proxy/handler.mjs";

const TOKEN = "valid-access-token";
const OTHER_TOKEN = "another-users-token";
const SERVER_KEY = "sk-ant-server-secret-0123";
const URL_ = "http://backend.test/functions/v1/ai-proxy";

const payloadFor = (feature, extra = {}) => ({
  model: FEATURES[feature].model,
  max_tokens: FEATURES[feature].maxTokens,
  system: "You are terse.",
  messages: [{ role: "user", content: [{ type: "text", text: "Hello", cache_control: { type: "ephemeral" } }] }],
  ...extra,
});

/**
 * Handler deps whose Messages API records every call and answers `answer()`, and whose quota lets
 * each user make `quota` calls (`taken` counts the calls recorded per user).
 */
function deps({ answer = () => new Response("event: message_stop\ndata: {}\n\n", { status: 200 }), quota = Infinity } = {}) {
  const calls = [];
  const taken = new Map();
  return {
    calls,
    taken,
    verifyUser: async (token) => ({ [TOKEN]: { id: "user-1" }, [OTHER_TOKEN]: { id: "user-2" } })[token] ?? null,
    takeCall: async (userId) => {
      const n = (taken.get(userId) ?? 0) + 1;
      taken.set(userId, n);
      return n <= quota;
    },
    apiKey: SERVER_KEY,
    baseUrl: "https://messages.test",
    fetch: async (url, init) => {
      calls.push({ url, init });
      return answer();
    },
  };
}

const post = (body, headers = { Authorization: `Bearer ${TOKEN}` }) =>
  new Request(URL_, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: typeof body === "string" ? body : JSON.stringify(body) });

test("ai-proxy: without a valid session the answer is 401 and nothing is forwarded", async () => {
  const body = { feature: "morning_coffee", payload: payloadFor("morning_coffee") };
  const cases = [
    ["no Authorization", {}],
    ["another scheme", { Authorization: `Basic ${TOKEN}` }],
    ["an unknown token", { Authorization: "Bearer someone-elses-token" }],
    ["a token with trailing text", { Authorization: `Bearer ${TOKEN} extra` }],
  ];
  for (const [what, headers] of cases) {
    const d = deps();
    const res = await handleAiProxy(post(body, headers), d);
    assert.equal(res.status, 401, what);
    assert.equal(d.calls.length, 0, what);
  }
  // A verifier that fails (the auth service unreachable) refuses too.
  const d = deps();
  d.verifyUser = async () => {
    throw new Error("auth down");
  };
  assert.equal((await handleAiProxy(post(body), d)).status, 401);
  assert.equal(d.calls.length, 0);
});

test("ai-proxy: only a feature's own request is forwarded, with the server's key and fixed headers", async () => {
  const refused = [
    ["unknown feature", { feature: "chat", payload: payloadFor("capture") }],
    ["inherited name as feature", { feature: "toString", payload: payloadFor("capture") }],
    ["another feature's model", { feature: "morning_coffee", payload: payloadFor("morning_coffee", { model: FEATURES.story_mode.model }) }],
    ["too many tokens", { feature: "capture", payload: payloadFor("capture", { max_tokens: FEATURES.capture.maxTokens + 1 }) }],
    ["streaming set by the caller", { feature: "capture", payload: payloadFor("capture", { stream: false }) }],
    ["tools", { feature: "capture", payload: payloadFor("capture", { tools: [{ name: "x" }] }) }],
    ["two messages", { feature: "capture", payload: payloadFor("capture", { messages: [{ role: "user", content: "a" }, { role: "user", content: "b" }] }) }],
    ["an assistant turn", { feature: "capture", payload: payloadFor("capture", { messages: [{ role: "assistant", content: "a" }] }) }],
    ["an image block", { feature: "capture", payload: payloadFor("capture", { messages: [{ role: "user", content: [{ type: "image", source: {} }] }] }) }],
    ["not JSON", "{"],
  ];
  for (const [what, body] of refused) {
    const d = deps();
    const res = await handleAiProxy(post(body), d);
    assert.equal(res.status, 400, what);
    assert.equal(d.calls.length, 0, what);
  }

  const d = deps();
  const payload = payloadFor("story_mode");
  const res = await handleAiProxy(
    post({ feature: "story_mode", payload }, { Authorization: `Bearer ${TOKEN}`, "x-api-key": "caller-key", "anthropic-beta": "anything" }),
    d,
  );
  assert.equal(res.status, 200);
  assert.equal(res.headers.get("Content-Type"), "text/event-stream");
  assert.equal(d.calls.length, 1);
  assert.equal(d.calls[0].url, "https://messages.test/v1/messages");
  assert.deepEqual(d.calls[0].init.headers, {
    "x-api-key": SERVER_KEY,
    "anthropic-version": "2023-06-01",
    "content-type": "application/json",
    accept: "text/event-stream",
  });
  assert.deepEqual(JSON.parse(d.calls[0].init.body), { ...payload, stream: true });

  // The upstream's error text may name the server's key: the caller sees the status only.
  const failing = deps({ answer: () => new Response(JSON.stringify({ error: { message: `invalid x-api-key ${SERVER_KEY}` } }), { status: 401 }) });
  const err = await handleAiProxy(post({ feature: "capture", payload: payloadFor("capture") }), failing);
  assert.equal(err.status, 502);
  assert.doesNotMatch(await err.text(), new RegExp(SERVER_KEY));
});

test("ai-proxy: an oversized body is refused without being read whole", async () => {
  const CHUNK = 64 * 1024;
  /** A request body of `total` bytes that counts what the handler pulled from it. */
  const counted = (total, headers = {}) => {
    const seen = { pulled: 0 };
    const body = new ReadableStream({
      pull(c) {
        if (seen.pulled >= total) return c.close();
        const n = Math.min(CHUNK, total - seen.pulled);
        seen.pulled += n;
        c.enqueue(new Uint8Array(n).fill(0x20));
      },
    }, { highWaterMark: 0 });
    const request = new Request(URL_, { method: "POST", body, duplex: "half", headers: { Authorization: `Bearer ${TOKEN}`, ...headers } });
    return { request, seen };
  };

  // Declared too large: refused before any of it is read.
  const declared = counted(64 * MAX_BODY_BYTES, { "Content-Length": String(64 * MAX_BODY_BYTES) });
  let d = deps();
  assert.equal((await handleAiProxy(declared.request, d)).status, 413);
  assert.equal(declared.seen.pulled, 0);

  // Streamed without a length: reading stops soon after the limit.
  const streamed = counted(64 * MAX_BODY_BYTES);
  d = deps();
  assert.equal((await handleAiProxy(streamed.request, d)).status, 413);
  assert.ok(streamed.seen.pulled <= MAX_BODY_BYTES + 2 * CHUNK, `read ${streamed.seen.pulled} bytes`);
  assert.equal(d.calls.length, 0);

  // A request of exactly the limit (multi-byte text counted in bytes) still goes through.
  const base = JSON.stringify({ feature: "capture", payload: payloadFor("capture", { system: "" }) });
  const room = MAX_BODY_BYTES - new TextEncoder().encode(base).length;
  const system = "é".repeat(Math.floor(room / 2)) + "x".repeat(room % 2);
  const exact = JSON.stringify({ feature: "capture", payload: payloadFor("capture", { system }) });
  assert.equal(new TextEncoder().encode(exact).length, MAX_BODY_BYTES);
  d = deps();
  assert.equal((await handleAiProxy(post(exact), d)).status, 200);
  assert.equal(JSON.parse(d.calls[0].init.body).system, system);
  d = deps();
  assert.equal((await handleAiProxy(post(exact + " "), d)).status, 413);
});

test("ai-proxy: each user's calls count against their own quota; over it, a 429 and nothing upstream", async () => {
  const body = { feature: "story_mode", payload: payloadFor("story_mode") };
  const d = deps({ quota: 2 });
  for (let i = 0; i < 2; i++) assert.equal((await handleAiProxy(post(body), d)).status, 200);
  assert.equal(d.calls.length, 2);

  const over = await handleAiProxy(post(body), d);
  assert.equal(over.status, 429);
  assert.equal(over.headers.get("Content-Type"), "application/json");
  assert.equal(over.headers.get("Retry-After"), "60");
  assert.deepEqual(await over.json(), { error: QUOTA_MESSAGE });
  assert.equal(d.calls.length, 2);

  // Another user is not affected.
  assert.equal((await handleAiProxy(post(body, { Authorization: `Bearer ${OTHER_TOKEN}` }), d)).status, 200);
  assert.equal(d.calls.length, 3);
  assert.deepEqual(Object.fromEntries(d.taken), { "user-1": 3, "user-2": 1 });

  // Requests refused on their own count nothing: a signed-out caller cannot spend anyone's quota,
  // and a malformed request does not use up the sender's.
  const fresh = deps({ quota: 1 });
  assert.equal((await handleAiProxy(post(body, { Authorization: "Bearer someone-elses-token" }), fresh)).status, 401);
  assert.equal((await handleAiProxy(post({ feature: "chat", payload: payloadFor("capture") }), fresh)).status, 400);
  assert.equal((await handleAiProxy(post("{"), fresh)).status, 400);
  assert.equal(fresh.taken.size, 0);
  assert.equal((await handleAiProxy(post(body), fresh)).status, 200);
});

test("ai-proxy: when the quota cannot be checked the call is refused with 503, nothing upstream", async () => {
  const body = { feature: "capture", payload: payloadFor("capture") };
  const cases = [
    ["the check rejects", async () => {
      throw new Error("connect ECONNREFUSED");
    }],
    ["the check throws at once", () => {
      throw new Error("connect timeout");
    }],
  ];
  for (const [what, takeCall] of cases) {
    const d = deps();
    d.takeCall = takeCall;
    const res = await handleAiProxy(post(body), d);
    assert.equal(res.status, 503, what);
    const text = await res.text();
    assert.match(JSON.parse(text).error, /try again/, what);
    assert.doesNotMatch(text, /ECONNREFUSED|timeout/, what);
    assert.equal(d.calls.length, 0, what);
  }
  // Only a plain yes lets a call through.
  for (const answer of [undefined, null, "true", 1]) {
    const d = deps();
    d.takeCall = async () => answer;
    assert.equal((await handleAiProxy(post(body), d)).status, 429, String(answer));
    assert.equal(d.calls.length, 0, String(answer));
  }
});
