// Constellation frame rate in the real window, on generated vaults.
//   xvfb-run -a -s "-screen 0 1400x900x24" sh -c 'openbox >/dev/null 2>&1 & exec node bench/graph/window.mjs [vault...]'
// A vault is a note count, optionally with ":one-tag" (every note has the same single tag).
// TW_EXECUTABLE picks the executable (default build/tidewright), so two builds can be run in turn.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { By } from "selenium-webdriver";
import { makeHome, startApp, waitFor } from "../../tests/e2e/harness.mjs";

const vaults = process.argv.slice(2);
if (vaults.length === 0) vaults.push("500", "2000");

for (const spec of vaults) {
  const [count, kind] = spec.split(":");
  const n = Number(count);
  const home = makeHome();
  const vault = join(home, "Vault");
  mkdirSync(vault, { recursive: true });
  for (let i = 0; i < n; i++) {
    const links = [1, 2, 3].map((k) => `[[note-${(i * 7 + k * 13) % n}]]`).join(" ");
    const tags = kind === "one-tag" ? "[shared]" : `[t${i % 40}, t${(i * 3) % 40}]`;
    writeFileSync(join(vault, `note-${i}.md`), `---\ntags: ${tags}\n---\n# Note ${i}\n\n${links}\n`);
  }
  const state = JSON.stringify({ session: { vault, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false } });
  mkdirSync(join(home, ".config/com.tidewright.app"), { recursive: true });
  writeFileSync(join(home, ".config/com.tidewright.app/tidewright-state.json"), state);
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 120_000 });
    const button = await waitFor(driver, async () => (await driver.findElements(By.css('button[title="Constellation"]')))[0], {
      timeoutMs: 60_000,
    });
    const t0 = Date.now();
    await button.click();
    await waitFor(
      driver,
      () => driver.executeScript("const e = document.querySelector('[data-testid=constellation]'); return !!e && e.textContent.includes(' notes · ')"),
      { timeoutMs: 120_000 },
    );
    const shown = Date.now() - t0;
    // Frames over 4 s, after 3.5 s of animation.
    await new Promise((r) => setTimeout(r, 3500));
    // A canvas view counts the ticks it drew (a display frame may pass while the steps run); an
    // SVG view draws on every display frame.
    const { fps, worst, drawn, sim, forces } = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const canvas = document.querySelector('[data-testid=constellation] canvas[data-tick]');
      const tickNow = () => (canvas ? Number(canvas.dataset.tick) : NaN);
      const simNow = () => (canvas ? Number(canvas.dataset.simTick ?? canvas.dataset.tick) : NaN);
      let frames = 0, worst = 0; const t0 = performance.now(); let last = t0; const tick0 = tickNow(); const sim0 = simNow();
      const tick = () => {
        const now = performance.now(); worst = Math.max(worst, now - last); last = now; frames++;
        if (now - t0 < 4000) return requestAnimationFrame(tick);
        const fps = frames * 1000 / (now - t0);
        done({ fps, worst, drawn: canvas ? (tickNow() - tick0) * 1000 / (now - t0) : fps, sim: canvas ? (simNow() - sim0) * 1000 / (now - t0) : fps, forces: canvas?.dataset.forces ?? "" });
      };
      requestAnimationFrame(tick);`);
    console.log(
      `${spec} notes: shown after ${shown} ms, ${drawn.toFixed(1)} frames drawn per second showing ${sim.toFixed(1)} simulation ticks (${fps.toFixed(1)} display frames, longest ${Math.round(worst)} ms)${forces ? `, steps in ${forces}` : ""}`,
    );
  } finally {
    await app.stop();
  }
}
