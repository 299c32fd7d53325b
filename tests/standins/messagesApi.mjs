// A loopback stand-in for the Anthropic Messages API: checks each request's headers and body,
// logs it, and answers with the real server-sent-event stream, or fails on request.
import { createServer } from "node:http";
import { answerEvents } from "./messagesStream.mjs";

const BODY_KEYS = ["model", "max_tokens", "system", "messages", "stream"];

/** What a direct request must carry; returns the problems found. */
function check(req, raw, apiKey) {
  const problems = [];
  const h = req.headers;
  if (req.method !== "POST" || req.url !== "/v1/messages") problems.push(`${req.method} ${req.url}`);
  if (h["x-api-key"] !== apiKey) problems.push(`x-api-key ${h["x-api-key"]}`);
  if (h["authorization"] !== undefined) problems.push("an authorization header");
  if (h["anthropic-version"] !== "2023-06-01") problems.push(`anthropic-version ${h["anthropic-version"]}`);
  if (h["anthropic-dangerous-direct-browser-access"] !== "true") problems.push("no direct-browser-access header");
  if (!/^application\/json\b/.test(h["content-type"] ?? "")) problems.push(`content-type ${h["content-type"]}`);
  if (h["accept"] !== "application/json") problems.push(`accept ${h["accept"]}`);
  let json = null;
  try {
    json = JSON.parse(raw);
  } catch {
    problems.push("a body that is not JSON");
  }
  if (json && JSON.stringify(Object.keys(json)) !== JSON.stringify(BODY_KEYS)) problems.push(`body keys ${Object.keys(json)}`);
  if (json && json.stream !== true) problems.push("no stream: true");
  return { problems, json };
}

/**
 * Starts the stand-in. Each request takes the next queued plan (`next(plan)`), else answers
 * "Default answer.". A plan: `{ text: [pieces] }` with optional `error` (an error event after
 * the first piece), `noStop`, `drop` (the connection is cut after the first piece), `hold` (the
 * stream pauses after the first piece until `release()`), or `{ status, body, headers }` for an
 * error reply (429 with retry-after, 401, …).
 */
export async function startMessagesApi({ port = 0, apiKey }) {
  const requests = [];
  const plans = [];
  let releaseHeld = null;
  let heldWaiting = null;
  const sockets = new Set();

  const server = createServer((req, res) => {
    let raw = "";
    req.setEncoding("utf8");
    req.on("data", (d) => (raw += d));
    req.on("end", async () => {
      const { problems, json } = check(req, raw, apiKey);
      requests.push({ headers: req.headers, raw, json, problems });
      if (problems.length > 0) {
        res.writeHead(400, { "content-type": "application/json" });
        res.end(JSON.stringify({ type: "error", error: { type: "invalid_request_error", message: `stand-in refused: ${problems.join("; ")}` } }));
        return;
      }
      const plan = plans.shift() ?? { text: ["Default answer."] };
      if (plan.status) {
        res.writeHead(plan.status, { "content-type": "application/json", ...plan.headers });
        res.end(JSON.stringify(plan.body ?? { type: "error", error: { type: "api_error", message: `status ${plan.status}` } }));
        return;
      }
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      const events = answerEvents(plan.text, { error: plan.error ?? null, noStop: plan.noStop, model: json.model });
      // The events up to the first text piece go first; a plan may stop or pause there.
      const firstPiece = events.findIndex((e) => e.startsWith("event: content_block_delta"));
      const head = firstPiece < 0 ? events : events.slice(0, firstPiece + 1);
      const tail = firstPiece < 0 ? [] : events.slice(firstPiece + 1);
      res.write(head.join(""));
      if (plan.drop) {
        setTimeout(() => req.socket.destroy(), 50);
        return;
      }
      if (plan.hold) {
        await new Promise((resolve) => {
          releaseHeld = resolve;
          heldWaiting?.();
        });
      }
      for (const e of tail) res.write(e);
      res.end();
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    next: (...p) => plans.push(...p),
    reset() {
      requests.length = 0;
      plans.length = 0;
      releaseHeld?.();
      releaseHeld = null;
      heldWaiting = null;
    },
    /** Resolves once a held stream has paused. */
    held: () => new Promise((resolve) => (releaseHeld ? resolve() : (heldWaiting = resolve))),
    release() {
      releaseHeld?.();
      releaseHeld = null;
      heldWaiting = null;
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
