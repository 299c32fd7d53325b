import { describe, expect, it } from "vitest";
import { captureText, captureUrl, extractArticle, titleFromAnswer, type CaptureProgress } from "./capture";
import { addressKind, fetchPageHtml, PAGE_USER_AGENT } from "./pageFetch";
import { CAPTURE_TEXT_PROMPT, CAPTURE_URL_PROMPT } from "./prompts";
import { fakeServices, memoryNotes } from "./testing";

const ARTICLE = `<!doctype html><html><head><title>Site | Some page</title>
<meta property="og:title" content="Agent Skills, Explained"><style>p{}</style></head>
<body><header>Logo Menu</header><nav>Home About</nav>
<main><h1>Agent   Skills</h1><p>Skills are\n folders&nbsp;of instructions.</p><aside>Related</aside>
<div class="ads">Buy now</div><script>alert(1)</script><form>Sign up</form><p aria-hidden="true">hidden</p></main>
<footer>© 2026</footer></body></html>`;

describe("extractArticle", () => {
  it.each([
    ["og:title wins over title; main without its menus", ARTICLE, { title: "Agent Skills, Explained", text: "Agent SkillsSkills are folders of instructions." }],
    ["article before main", "<title>T</title><main>m</main><article>a  b</article>", { title: "T", text: "a b" }],
    ["role=main", '<h1>H</h1><div role="main">x</div><p>y</p>', { title: "H", text: "x" }],
    ["the body when nothing else", "<p>just\ttext</p>", { title: "Untitled", text: "just text" }],
    ["blank titles fall through", '<meta property="og:title" content="  "><title> </title><header><h1>In header</h1></header><h1>Real</h1>', { title: "Real", text: "Real" }],
  ])("%s", (_, html, expected) => {
    expect(extractArticle(html)).toEqual(expected);
  });
});

describe("titleFromAnswer", () => {
  it.each([
    ["---\ntype: source\nsource_title: My Page\n---", "My Page"],
    ['source_title: "Quoted: yes"', "Quoted: yes"],
    ["source_title: 'single'", "single"],
    ["source_title:\n  Next line\n", "Next line"],
    ["source_title:", ""],
    ["  source_title: indented", null],
    ["no title line", null],
  ])("%j → %j", (answer, title) => {
    expect(titleFromAnswer(answer)).toBe(title);
  });
});

const enc = new TextEncoder();
interface Page {
  status?: number;
  statusText?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  hang?: boolean;
}

/** A fetch over a table of pages; logs the requests it saw. */
function pages(table: Record<string, Page>) {
  const seen: { url: string; headers: Record<string, string>; redirect?: string }[] = [];
  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((v, k) => (headers[k] = v));
    seen.push({ url, headers, redirect: init.redirect });
    const page = table[url];
    if (!page) throw new Error(`error sending request for url (${url})`);
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        init.signal?.addEventListener("abort", () => c.error(new DOMException("The operation was aborted.", "AbortError")));
        if (page.hang) return;
        const bytes = typeof page.body === "string" ? enc.encode(page.body) : (page.body ?? new Uint8Array());
        for (let i = 0; i < bytes.length; i += 65536) c.enqueue(bytes.subarray(i, i + 65536));
        c.close();
      },
    });
    return new Response(body, {
      status: page.status ?? 200,
      statusText: page.statusText ?? "OK",
      headers: { "content-type": "text/html; charset=utf-8", ...page.headers },
    });
  };
  return { fetch, seen };
}

const page = (fetch: ReturnType<typeof pages>["fetch"], extra = {}) => ({ fetch, allowLoopback: false, ...extra });

async function fetchOutcome(url: string, table: Record<string, Page>, extra = {}, signal?: AbortSignal) {
  try {
    return await fetchPageHtml(url, page(pages(table).fetch, extra), signal);
  } catch (err) {
    return `ERR ${(err as Error).message}`;
  }
}

describe("fetchPageHtml", () => {
  it("sends the User-Agent and Accept headers and follows redirects itself", async () => {
    const { fetch, seen } = pages({
      "https://a.test/old": { status: 301, headers: { location: "/new" } },
      "https://a.test/new": { body: "<p>ok</p>" },
    });
    expect(await fetchPageHtml("https://a.test/old", page(fetch))).toBe("<p>ok</p>");
    expect(seen.map((s) => [s.url, s.redirect])).toEqual([
      ["https://a.test/old", "manual"],
      ["https://a.test/new", "manual"],
    ]);
    expect(seen[0].headers).toMatchObject({ "user-agent": PAGE_USER_AGENT, accept: "text/html,application/xhtml+xml" });
  });

  const redirectTo = (location: string) => ({ "https://a.test/": { status: 302, headers: { location } } });
  it.each([
    ["a 404", { "https://a.test/": { status: 404, statusText: "Not Found" } }, {}, "ERR HTTP 404 Not Found"],
    ["a JSON reply", { "https://a.test/": { headers: { "content-type": "application/json" }, body: "{}" } }, {}, "ERR Not an HTML page (application/json)."],
    ["a reply without a type", { "https://a.test/": { headers: { "content-type": "" } } }, {}, "ERR Not an HTML page (no content type)."],
    ["a body over the cap", { "https://a.test/": { body: "x".repeat(300_000) } }, { sizeLimit: 200_000 }, "ERR The page is larger than 0 MB."],
    ["a declared length over the cap", { "https://a.test/": { headers: { "content-length": "99999999" }, body: "x" } }, {}, "ERR The page is larger than 5 MB."],
    ["a redirect to loopback", redirectTo("http://127.0.0.1:8080/admin"), {}, "ERR The page redirects to a local or private address, which Capture does not follow: http://127.0.0.1:8080/admin"],
    ["a redirect to a private network", redirectTo("http://192.168.1.1/"), { allowLoopback: true }, "ERR The page redirects to a local or private address, which Capture does not follow: http://192.168.1.1/"],
    ["a redirect to a file", redirectTo("file:///etc/passwd"), {}, "ERR Capture fetches only http and https pages, not file:"],
    ["a redirect loop", { "https://a.test/": { status: 307, headers: { location: "https://a.test/" } } }, {}, "ERR The page redirects too many times."],
    ["a page that never ends", { "https://a.test/": { hang: true } }, { timeoutMs: 50 }, "ERR The page did not load within 0 seconds."],
  ])("%s is refused", async (_, table, extra, outcome) => {
    expect(await fetchOutcome("https://a.test/", table as Record<string, Page>, extra)).toBe(outcome);
  });

  it("a loopback redirect is followed only in test builds; a Latin-1 page decodes as UTF-8", async () => {
    const table = {
      "https://a.test/": { status: 302, headers: { location: "http://localhost:5/p" } },
      "http://localhost:5/p": { body: Uint8Array.from([0x43, 0x61, 0x66, 0xe9]) },
    };
    expect(await fetchOutcome("https://a.test/", table, { allowLoopback: true })).toBe("Caf\uFFFD");
  });

  it("Cancel aborts a running fetch", async () => {
    const controller = new AbortController();
    const running = fetchOutcome("https://a.test/", { "https://a.test/": { hang: true } }, {}, controller.signal);
    setTimeout(() => controller.abort(), 10);
    expect(await running).toBe("ERR Capture cancelled.");
  });

  it.each([
    ["localhost", "loopback"],
    ["app.localhost.", "loopback"],
    ["127.1.2.3", "loopback"],
    ["[::1]", "loopback"],
    ["[::ffff:7f00:1]", "loopback"],
    ["10.1.2.3", "private"],
    ["172.20.0.1", "private"],
    ["169.254.169.254", "private"],
    ["0.0.0.0", "private"],
    ["[fd00::1]", "private"],
    ["[fe80::1]", "private"],
    ["[::]", "private"],
    ["[::ffff:c0a8:101]", "private"],
    ["172.32.0.1", "public"],
    ["example.com", "public"],
    ["[2001:db8::1]", "public"],
  ])("address %s is %s", (host, kind) => {
    expect(addressKind(new URL(`http://${host}/`).hostname)).toBe(kind);
  });
});

describe("captureUrl and captureText", () => {
  const now = () => new Date("2026-03-14T08:00:00Z");
  const answer = "---\ntype: source\nsource_title: \"From the model\"\n---\n# T\n";

  function setUp(outcome: { answer?: string; fail?: Error }, table: Record<string, Page> = { "https://a.test/a": { body: ARTICLE } }, existing: Record<string, string> = {}) {
    const { services, runs } = fakeServices({ kind: "local", apiKey: "k" }, outcome);
    const vault = memoryNotes(existing);
    const progress: CaptureProgress[] = [];
    const deps = { services, page: page(pages(table).fetch), notes: vault.notes, now };
    return { deps, runs, vault, progress, onProgress: (p: CaptureProgress) => progress.push(p) };
  }

  it("a page: named from its title, the answer saved with one final line feed, -2 on a second capture", async () => {
    const s = setUp({ answer: "  " + answer + "\n\n" }, undefined, { "/v/raw/agent-skills-explained.md": "mine\n" });
    const path = await captureUrl(s.deps, { kind: "local", apiKey: "k" }, "/v", "https://a.test/a", s.onProgress);
    expect(path).toBe("/v/raw/agent-skills-explained-2.md");
    expect(s.vault.files.get(path)).toBe(answer);
    expect(s.vault.files.get("/v/raw/agent-skills-explained.md")).toBe("mine\n");
    expect(s.progress).toEqual(["fetching", "summarizing", "saving"]);
    expect(s.runs[0].feature).toBe("capture");
    expect(s.runs[0].request.system).toBe(CAPTURE_URL_PROMPT);
    expect(s.runs[0].request.messages[0].content).toBe(
      "URL: https://a.test/a\nToday's date: 2026-03-14\nArticle title (from page metadata): Agent Skills, Explained\n\n--- ARTICLE TEXT ---\nAgent SkillsSkills are folders of instructions.\n--- END ARTICLE TEXT ---",
    );
  });

  it.each([
    ["the answer's source_title", answer, "Hint", "/v/raw/from-the-model.md"],
    ["the hint without a source_title line", "# Only a heading", "My Hint", "/v/raw/my-hint.md"],
    ["capture-<ms> without either", "# Only a heading", undefined, `/v/raw/capture-${now().getTime()}.md`],
  ])("pasted text is named from %s", async (_, modelAnswer, hint, expected) => {
    const s = setUp({ answer: modelAnswer });
    expect(await captureText(s.deps, { kind: "local", apiKey: "k" }, "/v", "pasted", hint, s.onProgress)).toBe(expected);
    expect(s.runs[0].request.system).toBe(CAPTURE_TEXT_PROMPT);
    expect(s.vault.files.get(expected)).toBe(modelAnswer.trim() + "\n");
  });

  it("a failed model call or page fetch saves nothing", async () => {
    const failing = setUp({ answer: "x", fail: new Error("Claude returned no text content") });
    await expect(captureText(failing.deps, { kind: "local", apiKey: "k" }, "/v", "t", undefined, failing.onProgress)).rejects.toThrow("Claude returned no text content");
    const missing = setUp({ answer }, { "https://a.test/a": { status: 404, statusText: "Not Found" } });
    await expect(captureUrl(missing.deps, { kind: "local", apiKey: "k" }, "/v", "https://a.test/a", missing.onProgress)).rejects.toThrow("HTTP 404 Not Found");
    expect(missing.runs).toHaveLength(0);
    expect(failing.vault.files.size + missing.vault.files.size).toBe(0);
  });
});
