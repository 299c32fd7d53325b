// The AI proxy: a signed-in user's request for one of the app's three AI features, run against the
// Messages API with the backend's own key and streamed back as server-sent events. Shared by the
// deployed function (index.ts) and the test stand-in. It is no open relay: the caller must hold a
// valid session, the feature must be one of the three, the model, the token budget and the
// request's shape are those of that feature, and each user has a quota of calls (kept in the
// database, see take_ai_call in ../../schema.sql).

/** Per feature: the one model it uses and its largest `max_tokens`. */
export const FEATURES = Object.freeze({
  morning_coffee: { model: "claude-haiku-4-5-20251001", maxTokens: 400 },
  story_mode: { model: "claude-opus-4-7", maxTokens: 1500 },
  capture: { model: "claude-haiku-4-5-20251001", maxTokens: 2000 },
});

/** The whole request body may not exceed this many bytes (Capture sends at most 120000 characters). */
export const MAX_BODY_BYTES = 1_000_000;

const ANTHROPIC_VERSION = "2023-06-01";

/** Shown to the user as is when the quota is spent. */
export const QUOTA_MESSAGE = "Too many AI requests; try again in a few minutes.";

const json = (status, body, headers = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });

function checkBlocks(content) {
  if (typeof content === "string") return true;
  if (!Array.isArray(content) || content.length === 0 || content.length > 8) return false;
  return content.every((b) => {
    if (!b || typeof b !== "object" || b.type !== "text" || typeof b.text !== "string") return false;
    const keys = Object.keys(b).filter((k) => k !== "type" && k !== "text");
    if (keys.length === 0) return true;
    return keys.length === 1 && keys[0] === "cache_control" && b.cache_control?.type === "ephemeral" &&
      Object.keys(b.cache_control).length === 1;
  });
}

/** Why the body is refused, or null when it is a request of one of the features. */
export function validateProxyRequest(body) {
  if (!body || typeof body !== "object" || Array.isArray(body)) return "Request body must be a JSON object";
  const feature = FEATURES[body.feature];
  if (typeof body.feature !== "string" || !Object.hasOwn(FEATURES, body.feature)) return "Unknown feature";
  const p = body.payload;
  if (!p || typeof p !== "object" || Array.isArray(p)) return "Missing payload";
  const allowed = new Set(["model", "max_tokens", "system", "messages"]);
  for (const k of Object.keys(p)) if (!allowed.has(k)) return `Field not allowed: ${k}`;
  if (p.model !== feature.model) return "Model not allowed for this feature";
  if (!Number.isInteger(p.max_tokens) || p.max_tokens < 1 || p.max_tokens > feature.maxTokens)
    return "max_tokens out of range for this feature";
  if (typeof p.system !== "string") return "system must be text";
  if (!Array.isArray(p.messages) || p.messages.length !== 1) return "Exactly one message is allowed";
  const m = p.messages[0];
  if (!m || m.role !== "user" || Object.keys(m).some((k) => k !== "role" && k !== "content") || !checkBlocks(m.content))
    return "Malformed message";
  return null;
}

/**
 * The body as text, or null when it is larger than `limit` bytes. Reading stops at the limit: a
 * caller could otherwise make the function hold any amount of memory before being refused.
 */
async function readBody(request, limit) {
  const declared = request.headers.get("Content-Length");
  if (declared !== null && !(Number(declared) <= limit)) return null;
  if (!request.body) return "";
  const reader = request.body.getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      return null;
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(all);
}

/**
 * Handles one request. `deps`:
 * - `verifyUser(token)`: the user (`{ id }`) of a valid access token, or null;
 * - `takeCall(userId)`: records one call and resolves true when it is within the user's quota;
 * - `apiKey`: the backend's Messages API key;
 * - `fetch`, `baseUrl`: how the Messages API is reached.
 */
export async function handleAiProxy(request, deps) {
  if (request.method !== "POST") return json(405, { error: "Method not allowed" });
  const auth = request.headers.get("Authorization") ?? "";
  const m = /^Bearer (\S+)$/.exec(auth);
  const user = m ? await deps.verifyUser(m[1]).catch(() => null) : null;
  if (!user) return json(401, { error: "Not signed in: the AI features need a signed-in session." });

  const raw = await readBody(request, MAX_BODY_BYTES);
  if (raw === null) return json(413, { error: "Request too large" });
  let body;
  try {
    body = JSON.parse(raw);
  } catch {
    return json(400, { error: "Request body is not JSON" });
  }
  const refused = validateProxyRequest(body);
  if (refused) return json(400, { error: refused });
  if (!deps.apiKey) return json(503, { error: "The AI proxy is not configured" });

  let allowed;
  try {
    allowed = await deps.takeCall(user.id);
  } catch {
    // An unchecked call could spend the key without limit: none goes out while the quota is unknown.
    return json(503, { error: "The AI features are unavailable just now; try again in a few minutes." });
  }
  // The shortest window is a minute; the page shows the text and does not retry by itself.
  if (allowed !== true) return json(429, { error: QUOTA_MESSAGE }, { "Retry-After": "60" });

  let upstream;
  try {
    upstream = await deps.fetch(`${deps.baseUrl}/v1/messages`, {
      method: "POST",
      headers: {
        "x-api-key": deps.apiKey,
        "anthropic-version": ANTHROPIC_VERSION,
        "content-type": "application/json",
        accept: "text/event-stream",
      },
      body: JSON.stringify({ ...body.payload, stream: true }),
    });
  } catch {
    return json(502, { error: "The model service could not be reached" });
  }
  if (!upstream.ok || !upstream.body) {
    // The upstream's own error text may name our account; the caller gets the status only.
    return json(502, { error: `The model service answered ${upstream.status}` });
  }
  return new Response(upstream.body, {
    status: 200,
    headers: { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" },
  });
}
