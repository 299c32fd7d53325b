// The AI features in the real window, against loopback stand-ins: a Messages API server that
// speaks the real event stream and checks every request, and a web server for Capture. The build
// must aim the AI address at the stand-in (scripts/test.sh configures it so).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { executable, makeHome, startApp, waitFor, xpathText } from "./harness.mjs";
import { startMessagesApi } from "../standins/messagesApi.mjs";
import { startPageServer } from "../standins/pageServer.mjs";

const cacheFile = join(dirname(executable), "CMakeCache.txt");
const cache = existsSync(cacheFile) ? readFileSync(cacheFile, "utf8") : "";
const aiBase = /^TW_AI_BASE_URL:\w+=(.*)$/m.exec(cache)?.[1] ?? "";
const loopbackRedirects = /^TW_CAPTURE_ALLOW_LOOPBACK:\w+=ON$/m.test(cache);
const skip = /^http:\/\/127\.0\.0\.1:\d+$/.test(aiBase) ? false : "the build's TW_AI_BASE_URL is not a loopback stand-in (scripts/test.sh builds with one)";

const KEY = "sk-ant-e2e-key-0123";
const HIGHEST = "\u{1F53A}";
const LOW = "\u{1F53D}";
const today = () => new Date().toISOString().slice(0, 10);

let api;
let pages;
before(async () => {
  if (skip) return;
  api = await startMessagesApi({ port: Number(new URL(aiBase).port), apiKey: KEY });
  pages = await startPageServer();
});
after(async () => {
  await api?.close();
  await pages?.close();
});

/** A home whose store file reopens the vault; with `key`, the settings record holds an API key. */
function homeWith(files, { key = KEY, activeNote = null } = {}) {
  const home = makeHome();
  const vault = join(home, "Vault");
  mkdirSync(vault);
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
  const stateDir = join(home, ".config/com.tidewright.app");
  mkdirSync(stateDir, { recursive: true });
  const state = { session: { vault, activeNote: activeNote && join(vault, activeNote), sidebarWidth: 320, sidebarCollapsed: false } };
  if (key) state.settings = { anthropicApiKey: key, themePreference: "light" };
  writeFileSync(join(stateDir, "tidewright-state.json"), JSON.stringify(state));
  return { home, vault };
}

/** The app with the vault; no credential store is reachable, so the record's key is the key. */
async function open(files, options) {
  const { home, vault } = homeWith(files, options);
  api.reset();
  const app = await startApp({ home, env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/tw-e2e-bus" } });
  await app.driver.executeScript("window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m));");
  return { ...app, vault };
}

async function visible(driver, by, message) {
  return waitFor(
    driver,
    async () => {
      for (const el of await driver.findElements(by)) if (await el.isDisplayed()) return el;
      return null;
    },
    { message, timeoutMs: 15000 },
  );
}
const button = (driver, text) => visible(driver, By.xpath(`//button[normalize-space(.)=${xpathText(text)}]`), `button ${text}`);
const rail = (driver, title) => visible(driver, By.css(`button[title="${title}"]`), `rail ${title}`);
const textOf = (driver, css) => driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null`, css);
async function waitText(driver, css, want, message) {
  let last = null;
  try {
    return await waitFor(driver, async () => {
      last = await textOf(driver, css);
      return last !== null && (want instanceof RegExp ? want.test(last) : last.includes(want)) ? last : null;
    }, { message: message ?? `${css} to show ${want}`, timeoutMs: 15000 });
  } catch (err) {
    throw new Error(`${err.message} (it shows ${JSON.stringify(last)})`);
  }
}
const waitFile = (driver, path) => waitFor(driver, () => existsSync(path), { message: `file ${path}`, timeoutMs: 15000 });
const userContent = (req) => req.json.messages[0].content;
const listing = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);

async function captureFromUrl(driver, url) {
  await (await rail(driver, "Capture from URL")).click();
  const field = await visible(driver, By.css('[role=dialog][aria-label=Capture] input[aria-label="URL"]'), "the URL field");
  await field.sendKeys(url, Key.ENTER);
}

async function captureFromText(driver, text, title = "") {
  await (await rail(driver, "Capture from URL")).click();
  await (await button(driver, "From text")).click();
  if (title) await (await visible(driver, By.css('input[aria-label="Title"]'), "title field")).sendKeys(title);
  await (await visible(driver, By.css('textarea[aria-label="Text"]'), "text field")).sendKeys(text);
  await (await button(driver, "Capture")).click();
}

const dialogClosed = (driver) =>
  waitFor(driver, () => driver.executeScript("return !document.querySelector('[aria-label=Capture]')"), { message: "the capture dialog to close" });
const dialogError = (driver) => waitText(driver, "[role=dialog][aria-label=Capture] [role=alert]", /./, "the capture error");

test("no key and no session: each feature shows the notice and sends nothing", { skip }, async () => {
  const { driver, stop } = await open({ "a.md": "# A\n" }, { key: null });
  try {
    await (await rail(driver, "Story")).click();
    await (await visible(driver, By.css('textarea[aria-label="Question"]'), "question")).sendKeys("Why?");
    await (await button(driver, "Ask")).click();
    await waitText(driver, "[data-testid=ai-route-notice]", "Anthropic API key");
    await (await button(driver, "Add an API key")).click();
    await visible(driver, By.css('input[aria-label="Anthropic API key"]'), "the API key tab");
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    await (await rail(driver, "Vevodad Uvazir")).click();
    await waitText(driver, "[data-testid=ai-route-notice]", "signed-in");
    await (await button(driver, "Sign in")).click();
    await waitText(driver, "[role=dialog]", /account/i, "the account tab");
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    await captureFromUrl(driver, pages.url("/article"));
    await waitText(driver, "[role=dialog][aria-label=Capture] [data-testid=ai-route-notice]", "Anthropic API key");
    assert.equal(api.requests.length, 0);
    assert.equal(pages.seen.length, 0);
  } finally {
    await stop();
  }
});

const EXAMPLE = {
  "projects/launch.md": `# Launch\n\n- [ ] ${HIGHEST} Ship the beta\n- [ ] Draft the post\n- [x] Book the room\n`,
  "home.md": `- [ ] Water the plants ${LOW}\n- [ ] a\n- [ ] b\n- [ ] c\n- [ ] f\n- [x] d\n- [x] e\n`,
  "raw/agent-skills.md": "---\ntype: source\ncreated: 2026-03-12\nsource_title: Agent Skills\ntags: [ai, agents]\n---\n# Skills\n",
  "wiki/analyses/2026-03-13-launch-risks.md": "---\ntype: analysis\ncreated: 2026-03-11T10:00:00Z\n---\n\n# Launch risks\n",
};

test("Vevodad Uvazir: the example's context, the streamed observation, the exact brief and -2", { skip }, async () => {
  const { driver, stop, vault } = await open(EXAMPLE);
  try {
    api.next({ text: ["You keep circling ", "[[projects/launch]]."], hold: true });
    await (await rail(driver, "Vevodad Uvazir")).click();
    await api.held();
    await waitText(driver, "[data-testid=coffee-card]", /^You keep circling\s*▍$/);
    const [req] = api.requests;
    assert.deepEqual(req.problems, []);
    assert.equal(req.json.model, "claude-haiku-4-5-20251001");
    assert.equal(req.json.max_tokens, 400);
    assert.ok(req.json.system.startsWith("You are Tidewright's Vevodad Uvazir. You write ONE short paragraph"));
    assert.equal(req.json.system.length, 901);
    assert.deepEqual(userContent(req), [
      {
        type: "text",
        text: [
          "VAULT CONTEXT:",
          "",
          `TODAY: ${today()}`,
          "",
          "PRIORITIZED TASKS (2):",
          "[highest] Ship the beta  —  [[projects/launch]]",
          "[low] Water the plants  —  [[home]]",
          "",
          "UNPRIORITIZED TASKS: 5 open",
          "",
          "RECENTLY COMPLETED: 3",
          "",
          "RECENTLY EDITED NOTES (2):",
          "- [[raw/agent-skills]] — Agent Skills  tags: ai, agents",
          "- [[wiki/analyses/2026-03-13-launch-risks]] — Launch risks",
        ].join("\n"),
        cache_control: { type: "ephemeral" },
      },
      { type: "text", text: "Write my morning observation." },
    ]);
    api.release();
    await waitText(driver, "[data-testid=coffee-card]", /^You keep circling launch\.\s*$/);
    assert.match(await textOf(driver, "[data-testid=coffee-counters]"), /^7 open tasks\s*2 recently edited\s*3 completed\s*$/);

    await (await button(driver, "Save to Vudid")).click();
    await waitText(driver, "main", "Saved to Vudid.");
    const d = today();
    const brief = [
      "---",
      "type: meta",
      `created: ${d}`,
      "kind: daily-brief",
      "---",
      "",
      `# Vevodad Uvazir — ${d}`,
      "",
      "You keep circling [[projects/launch]].",
      "",
      `## ${HIGHEST} Highest`,
      "",
      "- [ ] Ship the beta  —  from [[projects/launch]]",
      "",
      `## ${LOW} Low`,
      "",
      "- [ ] Water the plants  —  from [[home]]",
      "",
      "## Unprioritized (5)",
      "",
      "- [ ] Draft the post  —  from [[projects/launch]]",
      "- [ ] a  —  from [[home]]",
      "- [ ] b  —  from [[home]]",
      "- [ ] c  —  from [[home]]",
      "- [ ] f  —  from [[home]]",
      "",
    ].join("\n");
    const folder = join(vault, "wiki/meta/daily-briefs");
    assert.equal(readFileSync(join(folder, `coffee-${d}.md`), "utf8"), brief);
    await (await button(driver, "Save again")).click();
    await waitFile(driver, join(folder, `coffee-${d}-2.md`));
    assert.equal(readFileSync(join(folder, `coffee-${d}-2.md`), "utf8"), brief);

    // The observation's wikilink opens the note.
    await driver.findElement(By.css("[data-testid=coffee-card] span[data-wikilink]")).click();
    await waitText(driver, ".ProseMirror", "Ship the beta");
  } finally {
    await stop();
  }
});

test("Story Mode: catalogue and question sent, the answer survives a change of view, the analysis note is exact", { skip }, async () => {
  const files = { "raw/skills.md": "---\ntags: [ai]\n---\n# Skills\n\nSkills are folders.\n", "home.md": "# Home\n\nWelcome.\n" };
  const { driver, stop, vault } = await open(files);
  try {
    const answer = "## Answer\n\nSkills are folders [[raw/skills]]. <img src=x onerror=\"window.__pwned=1\"><script>window.__pwned=2</script> See [[../../outside]].";
    api.next({ text: ["## Answer\n\n", answer.slice("## Answer\n\n".length)], hold: true });
    await (await rail(driver, "Story")).click();
    const question = 'Why "skills" \\ folders?\n---';
    const field = await visible(driver, By.css('textarea[aria-label="Question"]'), "question");
    await field.sendKeys('Why "skills" \\ folders?', Key.SHIFT, Key.ENTER, Key.SHIFT, "---");
    await field.sendKeys(Key.CONTROL, Key.ENTER, Key.CONTROL);
    await api.held();
    await waitText(driver, "[data-testid=story-status]", "Writing…");
    const [req] = api.requests;
    assert.deepEqual(req.problems, []);
    assert.equal(req.json.model, "claude-opus-4-7");
    assert.equal(req.json.max_tokens, 1500);
    assert.equal(req.json.system.length, 1204);
    assert.deepEqual(userContent(req), [
      {
        type: "text",
        text: "ATLAS CATALOG:\n\n=== [[home]] — Home ===\n# Home\n\nWelcome.\n\n=== [[raw/skills]] — Skills — tags: ai ===\n# Skills\n\nSkills are folders.",
        cache_control: { type: "ephemeral" },
      },
      { type: "text", text: `QUESTION: ${question}` },
    ]);

    // Away and back while the answer still streams: question and answer are kept.
    await (await rail(driver, "Editor")).click();
    api.release();
    await (await rail(driver, "Story")).click();
    await waitText(driver, "[data-testid=story-status]", "Done.");
    assert.equal(await driver.findElement(By.css('textarea[aria-label="Question"]')).getAttribute("value"), question);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    assert.equal(await driver.executeScript("return document.querySelectorAll('main img, main script').length"), 0);

    // A wikilink that climbs out of the vault opens nothing.
    await driver.findElement(By.css('span[data-wikilink="../../outside"]')).click();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await textOf(driver, "[data-testid=story-status]"), "Done.");

    await (await button(driver, "Save to Vudid")).click();
    const name = `${today()}-why-skills-folders.md`;
    const path = join(vault, "wiki/analyses", name);
    await waitFile(driver, path);
    assert.equal(
      readFileSync(path, "utf8"),
      `---\ntype: analysis\ncreated: ${today()}\nquestion: "Why \\"skills\\" \\\\ folders?\\n---"\n---\n\n# Why "skills" \\ folders? ---\n\n${answer}\n`,
    );
    // The new note opens (as source: the answer holds raw HTML).
    await waitFor(driver, async () => (await driver.executeScript("return document.querySelector('[data-testid=source-textarea]')?.value ?? ''")).includes("type: analysis"), { message: "the analysis note to open" });
    await (await rail(driver, "Story")).click();
    await waitText(driver, "[data-testid=story-status]", "Done.");
  } finally {
    await stop();
  }
});

const SOURCE = "---\ntype: source\nsource_title: Agent Skills, Explained\ntags: [ai]\n---\n# Agent Skills, Explained\n\n## Summary\n\nFolders.";

test("Capture: a page becomes raw/<slug>.md from the answer and opens; a second capture (via a redirect) takes -2", { skip }, async () => {
  const { driver, stop, vault } = await open({ "a.md": "# A\n" });
  try {
    api.next({ text: ["\n", SOURCE, "\n\n"] });
    await captureFromUrl(driver, pages.url("/article"));
    const path = join(vault, "raw/agent-skills-explained.md");
    await waitFile(driver, path);
    assert.equal(readFileSync(path, "utf8"), SOURCE + "\n");
    await waitText(driver, ".ProseMirror", "Folders.");
    await dialogClosed(driver);
    const [req] = api.requests;
    assert.deepEqual(req.problems, []);
    assert.equal(req.json.max_tokens, 2000);
    assert.equal(req.json.system.length, 1231);
    assert.equal(
      userContent(req),
      `URL: ${pages.url("/article")}\nToday's date: ${today()}\nArticle title (from page metadata): Agent Skills, Explained\n\n--- ARTICLE TEXT ---\nAgent Skills Skills are folders of instructions that an agent loads when a task needs them.\n--- END ARTICLE TEXT ---`,
    );
    assert.equal(pages.seen[0].headers["user-agent"], "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Tidewright/0.1");
    assert.equal(pages.seen[0].headers.accept, "text/html,application/xhtml+xml");

    if (loopbackRedirects) {
      api.next({ text: [SOURCE] });
      await captureFromUrl(driver, pages.url("/old"));
      await waitFile(driver, join(vault, "raw/agent-skills-explained-2.md"));
      await dialogClosed(driver);
      assert.equal(readFileSync(path, "utf8"), SOURCE + "\n");
    }

    // A Latin-1 page is read as UTF-8: its accented letters arrive as replacement characters.
    api.next({ text: ["# Cafe"] });
    await captureFromUrl(driver, pages.url("/latin1"));
    await waitFile(driver, join(vault, "raw/caf-notes.md"));
    await dialogClosed(driver);
    assert.match(userContent(api.requests.at(-1)), /\nArticle title \(from page metadata\): Caf\uFFFD notes\n[^]*\nCr\uFFFDme br\uFFFDl\uFFFDe\n/);

    // Pasted text: the name comes from the answer's source_title line.
    api.next({ text: ['---\nsource_title: "Meeting notes"\n---\n# Meeting notes'] });
    await captureFromText(driver, "we met", "");
    await waitFile(driver, join(vault, "raw/meeting-notes.md"));
    assert.match(userContent(api.requests.at(-1)), /\nTitle hint: \(none — infer from text\)\n\n--- PASTED TEXT ---\nwe met\n--- END PASTED TEXT ---$/);
  } finally {
    await stop();
  }
});

test("Capture refuses pages it must not fetch: 404, private redirect, not HTML, too large; Cancel stops a slow fetch", { skip }, async () => {
  const { driver, stop, vault } = await open({ "a.md": "# A\n" });
  try {
    const cases = [
      ["/missing", "Error: HTTP 404 Not Found"],
      ["/to-private", "Error: The page redirects to a local or private address, which Capture does not follow: http://10.1.2.3/admin"],
      ["/to-file", "Error: Capture fetches only http and https pages, not file:"],
      ["/json", "Error: Not an HTML page (application/json)."],
      ["/huge", "Error: The page is larger than 5 MB."],
    ];
    for (const [path, message] of cases) {
      await captureFromUrl(driver, pages.url(path));
      assert.equal(await dialogError(driver), message, path);
      await (await button(driver, "Cancel")).click();
    }
    assert.equal(api.requests.length, 0);

    await captureFromUrl(driver, pages.url("/slow"));
    await waitText(driver, "[data-testid=capture-progress]", "Fetching page…");
    // Escape does not close a running capture; Cancel stops the fetch and closes.
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.ok(await driver.executeScript("return !!document.querySelector('[aria-label=Capture]')"));
    await (await button(driver, "Cancel")).click();
    await waitFor(driver, () => pages.closed.includes("/slow"), { message: "the slow fetch to be dropped" });
    assert.equal(await driver.executeScript("return document.querySelector('[aria-label=Capture]')"), null);
    assert.deepEqual(listing(join(vault, "raw")), []);
    assert.equal(api.requests.length, 0);
  } finally {
    await stop();
  }
});

test("every failed model answer shows its error and saves nothing", { skip }, async () => {
  const { driver, stop, vault } = await open({ "a.md": "# A\n" });
  try {
    const busy = { status: 429, headers: { "retry-after": "0" }, body: { type: "error", error: { type: "rate_limit_error", message: "Slow down" } } };
    const cases = [
      ["429 three times", [busy, busy, busy], /^Error: 429 Slow down/],
      ["401", [{ status: 401, body: { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } } }], /^Error: 401 invalid x-api-key/],
      ["an error event mid-stream", [{ text: ["---\nsource_title: x\n---\n", "more"], error: { type: "overloaded_error", message: "Overloaded" } }], /Overloaded/],
      ["a dropped connection", [{ text: ["---\nsource_title: x\n", "more"], drop: true }], /^Error: /],
      ["a stream without message_stop", [{ text: ["---\nsource_title: x\n---\n"], noStop: true }], /^Error: .*stream ended/],
      ["an empty answer", [{ text: [] }], /^Error: Claude returned no text content$/],
    ];
    for (const [name, plans, message] of cases) {
      const before = api.requests.length;
      api.next(...plans);
      await captureFromText(driver, `text for ${name}`, "A title");
      assert.match(await dialogError(driver), message, name);
      assert.equal(api.requests.length - before, plans.length, name);
      await (await button(driver, "Cancel")).click();
    }
    assert.deepEqual(listing(join(vault, "raw")), []);

    // One 429 is waited out and repeated.
    api.next(busy, { text: ["# Recovered"] });
    await captureFromText(driver, "again", "Recovered");
    await waitFile(driver, join(vault, "raw/recovered.md"));
    await dialogClosed(driver);

    // Story Mode keeps a failed answer's text visible, shows the error, and offers no save.
    api.next({ text: ["Half an ", "answer"], error: { type: "overloaded_error", message: "Overloaded" } });
    await (await rail(driver, "Story")).click();
    await (await visible(driver, By.css('textarea[aria-label="Question"]'), "question")).sendKeys("Why?");
    await (await button(driver, "Ask")).click();
    await waitText(driver, "main [role=alert]", "Overloaded");
    assert.match(await textOf(driver, "main"), /Half an/);
    assert.equal((await driver.findElements(By.xpath('//button[normalize-space(.)="Save to Vudid"]'))).length, 0);
    assert.deepEqual(listing(join(vault, "wiki/analyses")), []);
  } finally {
    await stop();
  }
});
