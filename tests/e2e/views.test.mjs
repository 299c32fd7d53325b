// The Constellation and the Timeline in the real window, over a real vault.
import { test } from "node:test";
import assert from "node:assert/strict";
import { By, Origin } from "selenium-webdriver";
import { homeWithVault, startApp, waitFor } from "./harness.mjs";
import { screenshot, spots } from "./screen.mjs";


async function showView(driver, title) {
  const button = await waitFor(driver, async () => {
    const els = await driver.findElements(By.css(`nav button[title="${title}"], button[title="${title}"]`));
    return els[0] ?? null;
  }, { message: `rail button ${title}` });
  await button.click();
}

const text = (driver, css) =>
  driver.executeScript(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null`, css);

// The Constellation is drawn on a canvas: its dots are found on screen, as a user sees them. A
// core is a warm near-white; pulses are plain white and the glow around a core is dim.
const isCore = (r, g, b) => r >= 215 && g >= 195 && r - b >= 25;

async function dotsOnScreen(driver) {
  const view = await driver.executeScript(
    "const r = document.querySelector('[data-testid=constellation]').getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height, inner: innerWidth };",
  );
  const before = Date.now();
  const img = await screenshot(driver);
  const at = (before + Date.now()) / 2;
  const k = img.width / view.inner;
  const rect = { left: view.left * k, top: view.top * k, width: view.width * k, height: view.height * k };
  return { at, dots: spots(img, rect, isCore).map((s) => ({ x: s.x / k, y: s.y / k })) };
}

const nearest = (dots, p) => dots.reduce((best, d) => (Math.hypot(d.x - p.x, d.y - p.y) < Math.hypot(best.x - p.x, best.y - p.y) ? d : best));

/** The dots where they will be a moment from now: the dots still drift, so two looks give their speed. */
async function dotsNow(driver) {
  const a = await dotsOnScreen(driver);
  const b = await dotsOnScreen(driver);
  if (a.dots.length === 0) return b.dots;
  const ahead = (40 + Date.now() - b.at) / Math.max(1, b.at - a.at);
  return b.dots.map((d) => {
    const was = nearest(a.dots, d);
    return { x: d.x + (d.x - was.x) * ahead, y: d.y + (d.y - was.y) * ahead };
  });
}

/** Hovers the dots in turn until the tooltip names `title`, then clicks: a hovered dot holds still. */
async function clickDot(driver, title) {
  let seen = [];
  for (let round = 0; round < 10; round++) {
    const dots = await dotsNow(driver);
    seen = dots;
    // Two dots drifting over each other look like one for a moment.
    if (dots.length !== 3) continue;
    for (const dot of dots) {
      await driver.actions({ async: true }).move({ x: Math.round(dot.x), y: Math.round(dot.y), origin: Origin.VIEWPORT, duration: 0 }).perform();
      const shown = await waitFor(driver, () => text(driver, "[data-testid=constellation-tooltip]"), { timeoutMs: 400 }).catch(() => null);
      if (shown?.startsWith(title)) {
        await driver.actions({ async: true }).press().release().perform();
        return;
      }
      await driver.actions({ async: true }).move({ x: 5, y: 5, origin: Origin.VIEWPORT, duration: 0 }).perform();
    }
  }
  assert.equal(seen.length, 3, `three dots on screen, found ${JSON.stringify(seen)}`);
  throw new Error(`no dot showed ${title}`);
}

test("the Constellation counts the notes and a click on a dot opens its note", async () => {
  const { home } = homeWithVault({
    "Alpha.md": "# Alpha\n\nSee [[Beta]].\n",
    "Beta.md": "# Beta\n\nThe second note.\n",
    "notes/Gamma.md": "---\ntags: [x]\n---\n# Gamma\n",
  });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await showView(driver, "Constellation");
    await waitFor(driver, async () => ((await text(driver, "[data-testid=constellation]")) ?? "").includes("3 notes · drag a dot · scroll to zoom"), {
      message: "the footer",
    });
    await new Promise((r) => setTimeout(r, 3500));
    // The simulation runs in the WebAssembly kernel the build ships, not the plain fallback.
    const forces = await driver.executeScript("return document.querySelector('[data-testid=constellation] canvas').dataset.forces;");
    assert.equal(forces, "webassembly");
    await clickDot(driver, "Beta");
    await waitFor(driver, async () => ((await text(driver, ".ProseMirror")) ?? "").includes("The second note."), {
      message: "Beta in the editor",
    });
  } finally {
    await app.stop();
  }
});

test("the Constellation pans from an empty spot, zooms about the pointer, and a dragged dot follows the pointer", async () => {
  const { home } = homeWithVault({
    "Alpha.md": "# Alpha\n\nSee [[Beta]] and [[Gamma]].\n",
    "Beta.md": "# Beta\n",
    "Gamma.md": "# Gamma\n",
  });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await showView(driver, "Constellation");
    await waitFor(driver, async () => ((await text(driver, "[data-testid=constellation]")) ?? "").includes("3 notes"), { message: "the footer" });
    await new Promise((r) => setTimeout(r, 3500));
    const view = await driver.executeScript(
      "const r = document.querySelector('[data-testid=constellation]').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };",
    );
    // Two dots drifting over each other look like one for a moment.
    const threeDots = () =>
      waitFor(
        driver,
        async () => {
          const { dots } = await dotsOnScreen(driver);
          return dots.length === 3 ? dots : null;
        },
        { message: "three dots" },
      );
    const centre = (ds) => ({ x: ds.reduce((s, d) => s + d.x, 0) / ds.length, y: ds.reduce((s, d) => s + d.y, 0) / ds.length });
    const spread = (ds) => { const c = centre(ds); return ds.reduce((s, d) => s + Math.hypot(d.x - c.x, d.y - c.y), 0); };
    const act = () => driver.actions({ async: true });
    const at = (p) => ({ x: Math.round(p.x), y: Math.round(p.y), origin: Origin.VIEWPORT });
    const settle = () => new Promise((r) => setTimeout(r, 300));

    // Pan: pressing where no dot is moves the whole map with the pointer.
    const before = centre(await threeDots());
    const empty = { x: view.x - 300, y: view.y + 250 };
    await act().move({ ...at(empty), duration: 0 }).press().move({ ...at({ x: empty.x + 90, y: empty.y - 60 }), duration: 200 }).release().perform();
    await settle();
    const panned = await threeDots();
    const moved = centre(panned);
    assert.ok(Math.hypot(moved.x - before.x - 90, moved.y - before.y + 60) < 15, `the dots moved with the pointer: ${JSON.stringify({ before, moved })}`);

    // Zoom in about a point: the dots spread out about it.
    await driver.executeScript(
      "document.querySelector('[data-testid=constellation]').dispatchEvent(new WheelEvent('wheel', { deltaY: -200, clientX: arguments[0], clientY: arguments[1], bubbles: true, cancelable: true }))",
      Math.round(moved.x),
      Math.round(moved.y),
    );
    await settle();
    const zoomed = await threeDots();
    const ratio = spread(zoomed) / spread(panned);
    assert.ok(ratio > 1.2 && ratio < 1.5, `the dots spread out ${ratio.toFixed(2)} times: ${JSON.stringify({ panned, zoomed })}`);

    // Drag: the dot is pinned to the pointer while the button is down.
    const dot = zoomed[0];
    const target = { x: dot.x + (view.x - dot.x) * 0.5 + 40, y: dot.y + (view.y - dot.y) * 0.5 + 30 };
    await act().move({ ...at(dot), duration: 0 }).press().move({ ...at(target), duration: 300 }).perform();
    await settle();
    const held = (await dotsOnScreen(driver)).dots;
    await act().release().perform();
    const under = nearest(held, target);
    assert.ok(Math.hypot(under.x - target.x, under.y - target.y) < 6, `a dot under the pointer at ${JSON.stringify(target)}: ${JSON.stringify(held)}`);
  } finally {
    await app.stop();
  }
});

test("the Timeline groups sources by month, newest first, and shows its empty state", async () => {
  const { home, vault } = homeWithVault({
    "raw/one.md": "---\ntype: source\ncreated: 2026-04-10\nsource_title: One\nauthor: Ann\ntags: [a, b, c, d, e, f, g]\n---\nFirst words.\n",
    "raw/two.md": "---\ntype: source\ncreated: 2026-04-20\n---\n# Two\n",
    "raw/three.md": "---\ntype: source\ncreated: 2026-02-15T12:00:00Z\n---\n# Three\n",
    "plain.md": "# Not a source\n",
  });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await showView(driver, "Timeline");
    const months = await waitFor(driver, async () => {
      const got = await driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=timeline-month]')].map((s) =>
           [s.querySelector('h2').textContent, [...s.querySelectorAll('[data-testid=timeline-card]')].map((c) => c.querySelector('[data-testid=timeline-title]').textContent)])`,
      );
      return got.length ? got : null;
    }, { message: "the month groups" });
    assert.equal(months.length, 2);
    assert.deepEqual(months.map((m) => m[1]), [["Two", "One"], ["Three"]]);
    const chips = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=timeline-card]')][1].querySelectorAll('[data-testid=tag-chip]').length",
    );
    assert.equal(chips, 6);
    await (await driver.findElements(By.css("[data-testid=timeline-card]")))[0].click();
    await waitFor(driver, async () => ((await text(driver, ".ProseMirror")) ?? "").includes("Two"), { message: "the note opens" });
  } finally {
    await app.stop();
  }

  const empty = homeWithVault({ "plain.md": "# Just a note\n" });
  const app2 = await startApp({ home: empty.home });
  try {
    await showView(app2.driver, "Timeline");
    await waitFor(app2.driver, async () => ((await text(app2.driver, "main")) ?? "").includes("Your river is empty."), {
      message: "the empty state",
    });
  } finally {
    await app2.stop();
  }
});
