// The native fetch commands in the real window: through the bridge's access check and the
// capability's HTTP scope, bodies coming back as bytes piece by piece.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startApp, invokeFromPage, repoRoot } from "./harness.mjs";

let server, port, app;

before(async () => {
  server = spawn("node", [join(repoRoot, "tests/cpp/http/loopback_server.mjs")], { stdio: ["ignore", "pipe", "inherit"] });
  port = JSON.parse(await new Promise((r) => server.stdout.once("data", (d) => r(String(d))))).http;
  app = await startApp({ waitForRoot: false });
});

after(async () => {
  await app?.stop();
  server?.kill();
});

const call = (cmd, args) => invokeFromPage(app.driver, `plugin:http|${cmd}`, args);

async function open(url, extra = {}) {
  const rid = await call("fetch", { clientConfig: { method: "GET", url, headers: [], data: null, ...extra } });
  assert.ok(rid.ok, rid.error);
  const head = await call("fetch_send", { rid: rid.value });
  assert.ok(head.ok, head.error);
  return head.value;
}

// Bytes as the bridge hands them over (an array, or base64 under "$bytes").
function decode(value) {
  if (Array.isArray(value)) return [...value];
  if (value && typeof value.$bytes === "string") return [...Buffer.from(value.$bytes, "base64")];
  throw new Error(`not bytes: ${JSON.stringify(value)}`);
}

// One piece of the body: its bytes as text and whether the body ended.
async function readPiece(head) {
  const r = await call("fetch_read_body", { rid: head.rid });
  assert.ok(r.ok, r.error);
  const bytes = decode(r.value);
  return { text: Buffer.from(bytes.slice(0, -1)).toString("utf8"), end: bytes[bytes.length - 1] === 1 };
}

test("a chunked response streams piece by piece through the bridge", async () => {
  const head = await open(`http://127.0.0.1:${port}/gated?id=window`);
  assert.equal(head.status, 200);
  assert.deepEqual(await readPiece(head), { text: "first-piece;", end: false });
  const release = await open(`http://127.0.0.1:${port}/release?id=window`);
  let rest = "";
  for (let p = await readPiece(release); !p.end; p = await readPiece(release)) rest += p.text;
  let body = "";
  for (;;) {
    const p = await readPiece(head);
    body += p.text;
    if (p.end) break;
  }
  assert.equal(body, "second-piece");
});

test("a body can be cancelled mid-stream", async () => {
  const head = await open(`http://127.0.0.1:${port}/hold?id=window`);
  assert.equal((await readPiece(head)).text, "partial");
  assert.deepEqual(await call("fetch_cancel_body", { rid: head.rid }), { ok: true, value: null });
  const after = await call("fetch_read_body", { rid: head.rid });
  assert.equal(after.ok, false);
});

test("data URLs are answered locally and other schemes are refused", async () => {
  const head = await open("data:text/plain;base64,SGVsbG8=");
  assert.equal(head.status, 200);
  assert.deepEqual(await readPiece(head), { text: "Hello", end: false });
  assert.equal((await readPiece(head)).end, true);
  const ftp = await call("fetch", { clientConfig: { method: "GET", url: "ftp://example.com/x", headers: [] } });
  assert.deepEqual(ftp, { ok: false, error: "scheme ftp not supported" });
});
