// Constellation frame rate in the real window, on generated vaults.
//   xvfb-run -a -s "-screen 0 1400x900x24" node bench/graph/window.mjs [notes...]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { makeHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";

const sizes = process.argv.slice(2).map(Number).filter(Boolean);
if (sizes.length === 0) sizes.push(500, 2000);

for (const n of sizes) {
  const home = makeHome();
  const vault = join(home, "Vault");
  mkdirSync(vault, { recursive: true });
  for (let i = 0; i < n; i++) {
    const links = [1, 2, 3].map((k) => `[[note-${(i * 7 + k * 13) % n}]]`).join(" ");
    writeFileSync(join(vault, `note-${i}.md`), `---\ntags: [t${i % 40}, t${(i * 3) % 40}]\n---\n# Note ${i}\n\n${links}\n`);
  }
  const state = JSON.stringify({ session: { vault, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false } });
  for (const dir of [".config/com.tidewright.app"]) {
    mkdirSync(join(home, dir), { recursive: true });
    writeFileSync(join(home, dir, "tidewright-state.json"), state);
  }
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 120_000 });
    const button = await waitFor(driver, async () => (await driver.findElements(By.css('button[title="Constellation"]')))[0]);
    const t0 = Date.now();
    await button.click();
    await waitFor(driver, () => driver.executeScript("return document.querySelectorAll('circle[data-note]').length"), {
      timeoutMs: 120_000,
    });
    const shown = Date.now() - t0;
    // Frames over 4 s, once the settle phase has passed.
    await new Promise((r) => setTimeout(r, 3500));
    const fps = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let frames = 0; const t0 = performance.now();
      const tick = () => { frames++; if (performance.now() - t0 < 4000) requestAnimationFrame(tick); else done(frames * 1000 / (performance.now() - t0)); };
      requestAnimationFrame(tick);`);
    console.log(`${n} notes: shown after ${shown} ms, ${fps.toFixed(1)} frames per second`);
  } finally {
    await app.stop();
  }
}
