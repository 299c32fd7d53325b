// The command bridge in the real window: files through the fs commands and their scope, the
// access check, events from native code, and the page scripts the plugins inject.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startApp, waitFor, invokeFromPage, executable, homeEnv, makeHome } from "./harness.mjs";

// WebKit's helper processes may still be writing caches just after the window closes.
async function removeLater(dir) {
  for (let i = 0; i < 20; i++) {
    try {
      rmSync(dir, { recursive: true, force: true });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

async function withApp(options, fn) {
  const home = options.home ?? makeHome();
  const app = await startApp({ ...options, home, keepHome: true });
  try {
    await fn(app);
  } finally {
    await app.stop();
    await removeLater(home);
  }
}

// A file's bytes as the bridge hands them over (an array, or base64 under "$bytes").
function decode(value) {
  if (Array.isArray(value)) return Buffer.from(value).toString("utf8");
  if (value && typeof value.$bytes === "string") return Buffer.from(value.$bytes, "base64").toString("utf8");
  throw new Error(`not file bytes: ${JSON.stringify(value)}`);
}

test("the page writes and reads a note through the bridge, within its scope", async () => {
  const outside = mkdtempSync(join(tmpdir(), "tw-e2e-picked-"));
  mkdirSync(join(outside, "sub"));
  writeFileSync(join(outside, "top.md"), "# Top\n");
  writeFileSync(join(outside, "sub", "inner.md"), "# Inner\n");
  try {
    await withApp({ env: { TW_TEST_PICK_FOLDER: outside } }, async ({ driver, home }) => {
      const vault = join(home, "Notes");
      mkdirSync(vault);
      const note = join(vault, "deep", "er", "Idea.md");
      const text = "# Idea\n\nÅ note with ümlauts — and an emoji 🌊\n";

      let r = await invokeFromPage(driver, "plugin:fs|mkdir", { path: join(vault, "deep", "er"), options: { recursive: true } });
      assert.deepEqual(r, { ok: true, value: null });
      r = await invokeFromPage(driver, "plugin:fs|write_text_file", { path: note, contents: text, options: {} });
      assert.equal(r.ok, true, r.error);
      assert.equal(readFileSync(note, "utf8"), text);
      r = await invokeFromPage(driver, "plugin:fs|read_text_file", { path: note });
      assert.equal(r.ok, true, r.error);
      assert.equal(decode(r.value), text);
      r = await invokeFromPage(driver, "plugin:fs|exists", { path: join(vault, ".tidewright") });
      assert.deepEqual(r, { ok: true, value: false });
      r = await invokeFromPage(driver, "plugin:fs|mkdir", { path: join(vault, ".tidewright"), options: {} });
      assert.equal(r.ok, true, r.error);

      // The scope: dot-folders other than .tidewright, and HOME itself, are refused.
      for (const path of [join(home, ".config", "secrets"), join(vault, ".git", "config"), home, "/etc/hostname"]) {
        r = await invokeFromPage(driver, "plugin:fs|read_text_file", { path });
        assert.deepEqual(r, { ok: false, error: `forbidden path: ${path}` });
      }
      // The access check: keys outside the grant table, whatever the scope would say.
      r = await invokeFromPage(driver, "plugin:fs|write_file", { path: note });
      assert.deepEqual(r, { ok: false, error: "Command plugin:fs|write_file not allowed by ACL" });
      r = await invokeFromPage(driver, "plugin:fs|scope-app-index", {});
      assert.deepEqual(r, { ok: false, error: "Command scope-app-index not found" });

      // A folder picked outside HOME is readable one level deep, for this run.
      r = await invokeFromPage(driver, "plugin:fs|read_text_file", { path: join(outside, "top.md") });
      assert.equal(r.ok, false);
      r = await invokeFromPage(driver, "plugin:dialog|open", { options: { directory: true } });
      assert.deepEqual(r, { ok: true, value: outside });
      r = await invokeFromPage(driver, "plugin:fs|read_text_file", { path: join(outside, "top.md") });
      assert.equal(decode(r.value), "# Top\n");
      r = await invokeFromPage(driver, "plugin:fs|read_dir", { path: join(outside, "sub") });
      assert.equal(r.ok, true, r.error);
      r = await invokeFromPage(driver, "plugin:fs|read_text_file", { path: join(outside, "sub", "inner.md") });
      assert.deepEqual(r, { ok: false, error: `forbidden path: ${join(outside, "sub", "inner.md")}` });
    });
  } finally {
    rmSync(outside, { recursive: true, force: true });
  }
});

test("a path with a NUL never reaches the system: removing <HOME>/\\0/x leaves HOME as it was", async () => {
  await withApp({}, async ({ driver, home }) => {
    const vault = join(home, "Notes");
    mkdirSync(vault);
    writeFileSync(join(vault, "keep.md"), "# Keep\n");
    const before = readdirSync(home).sort();
    const hostile = `${home}/\u0000/x`;
    const shown = `${home}/\\0/x`;
    for (const [cmd, args] of [
      ["plugin:fs|remove", { path: hostile, options: { recursive: true } }],
      ["plugin:fs|read_dir", { path: hostile }],
      ["plugin:opener|reveal_item_in_dir", { paths: [hostile] }],
    ]) {
      const r = await invokeFromPage(driver, cmd, args);
      assert.deepEqual(r, { ok: false, error: `path contains a NUL character: ${shown}` }, cmd);
    }
    assert.deepEqual(readdirSync(home).sort(), before);
    assert.equal(readFileSync(join(vault, "keep.md"), "utf8"), "# Keep\n");
  });
});

test("only the application's own top frame is the application: a framed page is refused every key", async () => {
  await withApp({}, async ({ driver, home }) => {
    mkdirSync(join(home, "Notes"));
    const own = await invokeFromPage(driver, "plugin:fs|exists", { path: join(home, "Notes") });
    assert.deepEqual(own, { ok: true, value: true });
    // A call sent from another frame of the page, while the window still shows the app's page.
    const answers = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const f = document.createElement("iframe");
       document.body.appendChild(f);
       const w = f.contentWindow;
       const h = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.tidewright;
       if (!h) return done(["no bridge in the frame"]);
       (async () => {
         const out = [];
         for (const [cmd, args] of [["plugin:fs|exists", { path: arguments[0] }], ["readApiKeyCredential", {}]]) {
           try {
             await h.postMessage({ cmd, args });
             out.push("allowed " + cmd);
           } catch (e) {
             out.push(e.message);
           }
         }
         done(out);
       })();`,
      join(home, "Notes"),
    );
    assert.deepEqual(answers, [
      "Command plugin:fs|exists not allowed by ACL",
      "Command readApiKeyCredential not allowed by ACL",
    ]);
  });
});

test("a second start hands its deep link to the running window as an event and ends", async () => {
  await withApp({}, async ({ driver, home }) => {
    // Record what native code delivers, next to whatever the page itself does with it.
    await driver.executeScript(`
      window.__events = [];
      const prev = window.__TIDEWRIGHT__;
      window.__TIDEWRIGHT__ = {
        dispatchEvent(e, p) { window.__events.push([e, p]); if (prev) prev.dispatchEvent(e, p); },
        dispatchChannel(id, m) { if (prev) prev.dispatchChannel(id, m); },
      };`);
    const listen = await invokeFromPage(driver, "plugin:event|listen", { event: "deep-link://new-url", target: { kind: "Any" } });
    assert.equal(listen.ok, true, listen.error);

    const url = "tidewright://auth-callback?code=e2e-123";
    const second = spawn(executable, [url], { env: { ...process.env, ...homeEnv(home) }, stdio: "ignore" });
    const status = await new Promise((res) => second.on("exit", (code) => res(code)));
    assert.equal(status, 0);

    const events = await waitFor(driver, () => driver.executeScript("return window.__events.length ? window.__events : null"), {
      message: "the deep-link event",
    });
    assert.deepEqual(events, [["deep-link://new-url", [url]]]);
    assert.deepEqual(await invokeFromPage(driver, "plugin:deep-link|get_current", {}), { ok: true, value: [url] });

    // Once unlistened, an event no longer reaches the page (which listens too, for sign-in links).
    await invokeFromPage(driver, "plugin:event|unlisten", { event: "deep-link://new-url" });
    await invokeFromPage(driver, "plugin:event|unlisten", { event: "deep-link://new-url" });
    const again = spawn(executable, ["tidewright://auth-callback?code=late"], { env: { ...process.env, ...homeEnv(home) }, stdio: "ignore" });
    assert.equal(await new Promise((res) => again.on("exit", (code) => res(code))), 0);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await driver.executeScript("return window.__events.length"), 1);

    // The desktop knows where to send such links.
    const entry = readFileSync(join(home, ".local/share/applications/tidewright-handler.desktop"), "utf8");
    assert.match(entry, /^MimeType=x-scheme-handler\/tidewright;$/m);
    assert.ok(entry.includes(`Exec="${executable}" %u`), entry);
  });
});

test("alert does not wait, confirm is refused, and new-window links go to the system opener", async () => {
  const bin = mkdtempSync(join(tmpdir(), "tw-e2e-bin-"));
  const record = join(bin, "opened");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${record}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  try {
    await withApp({ env: { PATH: `${bin}:${process.env.PATH}` } }, async ({ driver }) => {
      const alertTook = await driver.executeScript("const t = performance.now(); alert('Save failed'); return performance.now() - t;");
      assert.ok(alertTook < 500, `alert took ${alertTook} ms`);

      const confirmed = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const p = window.confirm("Delete it?");
        if (!(p instanceof Promise)) return done("not a promise: " + p);
        p.then((v) => done("resolved " + v), (e) => done("rejected: " + (e && e.message !== undefined ? e.message : e)));`);
      assert.equal(confirmed, "rejected: Command plugin:dialog|confirm not allowed by ACL");

      const clicks = await driver.executeScript(`
        const results = [];
        const click = (href, target, init = {}) => {
          const a = document.createElement("a");
          a.href = href;
          if (target) a.target = target;
          a.textContent = "link";
          document.body.appendChild(a);
          const ev = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
          a.addEventListener("click", (e) => { if (init.pagePrevents) e.preventDefault(); });
          a.dispatchEvent(ev);
          results.push(ev.defaultPrevented);
          a.remove();
        };
        click("https://example.com/docs?a=1", "_blank");
        click("mailto:someone@example.com", null, { ctrlKey: true });
        click("https://example.com/meta", "_blank", { metaKey: true });
        click("file:///etc/passwd", "_blank");
        click("https://example.com/same-window", null);
        return results;`);
      // Routed clicks are taken from the page; the others are left to it (and go nowhere).
      assert.deepEqual(clicks, [true, true, false, false, false]);
      const opened = await waitFor(driver, () => (existsSync(record) ? readFileSync(record, "utf8") : null), {
        message: "xdg-open",
      });
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(readFileSync(record, "utf8").trim().split("\n").sort(), [
        "https://example.com/docs?a=1",
        "mailto:someone@example.com",
      ]);
      assert.ok(opened);

      const refused = await invokeFromPage(driver, "plugin:opener|open_url", { url: "file:///etc/passwd" });
      assert.deepEqual(refused, { ok: false, error: "Not allowed to open url file:///etc/passwd" });
    });
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});
