// The Tasks view in the real window: the vault's task lines grouped by note, ticks and priorities
// written to exactly one line, refusals when the line changed on disk, and the editor afterwards.
// Files are checked on disk, byte for byte.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { makeHome, startApp, waitFor, removeHome, stateFile, writeVault } from "./harness.mjs";

const HIGHEST = "\u{1F53A}";
const HIGH = "\u23EB";
const MEDIUM = "\u{1F53C}";
const LOWEST = "\u23EC";


const NOTES = {
  // Front matter, a fence, CR LF-free text with trailing blanks and no final line end.
  "inbox.md": `---\ntags: [home]\n---\n# Inbox\n\nSome words  \n- [ ] buy milk\n- [x] call mom\n  - [ ] ${HIGH} sub task\n\`\`\`\n- [ ] in a fence\n\`\`\`\nend without newline`,
  "projects/garden.md": `# Garden\n\n- [ ] ${MEDIUM} dig beds\n- [X] order seeds\n`,
  "windows.md": "# Windows\r\n\r\n- [ ] crlf task\r\n",
  "Zeta.md": "- [ ] from the file name\n",
  "plain.md": "# Plain\n\nNo tasks, just - [ ] text.\n",
};

const makeVault = (home) => writeVault(home, NOTES);

function writeState(home, session) {
  mkdirSync(dirname(stateFile(home)), { recursive: true });
  writeFileSync(stateFile(home), JSON.stringify({ session: { sidebarWidth: 320, sidebarCollapsed: false, ...session } }));
}

const read = (path) => readFileSync(path, "utf8");


async function startWithVault(activeNote) {
  const home = makeHome();
  const vault = makeVault(home);
  writeState(home, { vault, activeNote: activeNote ? join(vault, activeNote) : null });
  const app = await startApp({ home, keepHome: true });
  return { app, home, vault, driver: app.driver };
}

async function openTasks(driver) {
  const button = await waitFor(driver, async () => (await driver.findElements(By.css('button[title="Tasks"]')))[0], { message: "the rail" });
  await button.click();
  await waitFor(driver, () => driver.executeScript("return !!document.querySelector('[data-tasks-view]')"), { message: "the Tasks view" });
}

/** What the view shows: the pills, then each group's title, slug and rows. */
function snapshot(driver) {
  return driver.executeScript(`
    const view = document.querySelector('[data-tasks-view]');
    if (!view) return null;
    const pills = [...view.querySelectorAll('[aria-label="Filter"] button')].map((b) => b.textContent + (b.getAttribute('aria-pressed') === 'true' ? '*' : ''));
    const groups = [...view.querySelectorAll('[data-task-group]')].map((g) => [
      g.querySelector('button').textContent,
      g.getAttribute('data-task-group'),
      ...[...g.querySelectorAll('li')].map((li) =>
        (li.querySelector('input').checked ? '[x] ' : '[ ] ') + li.querySelector('button').textContent + ' ' + li.querySelector('[aria-label^="Priority"]').textContent),
    ]);
    const alert = view.querySelector('[role="alert"]');
    return { pills, groups, notice: alert ? alert.firstElementChild.textContent : null };
  `);
}

async function pill(driver, prefix) {
  const buttons = await driver.findElements(By.css('[data-tasks-view] [aria-label="Filter"] button'));
  for (const b of buttons) if ((await b.getText()).startsWith(prefix)) return b;
  throw new Error(`no pill ${prefix}`);
}

async function row(driver, slug, text) {
  return waitFor(driver, async () => {
    for (const li of await driver.findElements(By.css(`[data-task-group="${slug}"] li`))) {
      if ((await li.findElement(By.css("button")).getText()) === text) return li;
    }
    return null;
  }, { message: `row ${text}` });
}

async function choosePriority(driver, li, label) {
  await (await li.findElement(By.css('button[aria-label^="Priority"]'))).click();
  const items = await li.findElements(By.css('[role="menuitemradio"]'));
  // Each item reads: the badge's glyph, the label, and a tick on the current one.
  for (const item of items) if ((await item.getText()).replace(/\s+/g, "").replace(/✓$/, "").slice(1) === label) return item.click();
  throw new Error(`no menu item ${label}`);
}

const isChecked = async (li) => (await li.findElement(By.css("input"))).isSelected();

test("the vault's tasks: counts, groups, a tick, a refused tick, and priorities written in their exact form", async () => {
  const { app, home, vault, driver } = await startWithVault(null);
  try {
    await openTasks(driver);
    await waitFor(driver, async () => (await snapshot(driver))?.groups.length > 0, { message: "the tasks" });
    assert.deepEqual(await snapshot(driver), {
      pills: ["Open · 6*", "Done · 2", "All · 8"],
      groups: [
        ["Garden", "projects/garden", "[ ] dig beds M"],
        ["Inbox", "inbox", "[ ] buy milk ·", "[ ] sub task H", "[ ] in a fence ·"],
        ["Windows", "windows", "[ ] crlf task ·"],
        // No heading: titled by its file name, sorted among the others by it.
        ["Zeta", "Zeta", "[ ] from the file name ·"],
      ],
      notice: null,
    });
    await (await pill(driver, "Done")).click();
    assert.deepEqual((await snapshot(driver)).groups, [
      ["Garden", "projects/garden", "[x] order seeds ·"],
      ["Inbox", "inbox", "[x] call mom ·"],
    ]);
    await (await pill(driver, "All")).click();

    // A tick writes "[x]" on that line; every other byte stays.
    const inbox = join(vault, "inbox.md");
    await (await (await row(driver, "inbox", "buy milk")).findElement(By.css("input"))).click();
    await waitFor(driver, () => read(inbox) !== NOTES["inbox.md"], { message: "the tick on disk" });
    assert.equal(read(inbox), NOTES["inbox.md"].replace("- [ ] buy milk", "- [x] buy milk"));
    assert.deepEqual((await snapshot(driver)).pills, ["Open · 5", "Done · 3", "All · 8*"]);

    // A CR LF note keeps its line ends.
    const windows = join(vault, "windows.md");
    await (await (await row(driver, "windows", "crlf task")).findElement(By.css("input"))).click();
    await waitFor(driver, () => read(windows) !== NOTES["windows.md"], { message: "the CR LF tick on disk" });
    assert.equal(read(windows), "# Windows\r\n\r\n- [x] crlf task\r\n");

    // Another program inserts a line above the task: the tick is refused and the box reverts.
    const garden = join(vault, "projects/garden.md");
    const moved = `# Garden\n\nA new first paragraph.\n- [ ] ${MEDIUM} dig beds\n- [X] order seeds\n`;
    writeFileSync(garden, moved);
    const dig = await row(driver, "projects/garden", "dig beds");
    await (await dig.findElement(By.css("input"))).click();
    await waitFor(driver, async () => (await snapshot(driver)).notice !== null, { message: "the refusal" });
    assert.equal(await isChecked(await row(driver, "projects/garden", "dig beds")), false);
    assert.equal((await snapshot(driver)).notice, 'Not changed: this line of "Garden" was edited elsewhere since the tasks were loaded.');
    assert.equal(read(garden), moved);

    // Priorities: each choice rewrites the line in the one-emoji form.
    const zeta = join(vault, "Zeta.md");
    const steps = [
      ["High", `- [ ] ${HIGH} from the file name\n`],
      ["Highest", `- [ ] ${HIGHEST} from the file name\n`],
      ["Lowest", `- [ ] ${LOWEST} from the file name\n`],
      ["Normal", "- [ ] from the file name\n"],
    ];
    for (const [label, expected] of steps) {
      await choosePriority(driver, await row(driver, "Zeta", "from the file name"), label);
      await waitFor(driver, () => read(zeta) === expected, { message: `${label} on disk` });
    }
    // A sub-task keeps its indent and marker; the badge follows.
    await choosePriority(driver, await row(driver, "inbox", "sub task"), "Medium");
    await waitFor(driver, () => read(inbox).includes(`\n  - [ ] ${MEDIUM} sub task\n`), { message: "sub-task priority" });
    assert.equal(read(inbox), NOTES["inbox.md"].replace("- [ ] buy milk", "- [x] buy milk").replace(HIGH, MEDIUM));
    const groups = (await snapshot(driver)).groups;
    assert.deepEqual(groups.find((g) => g[1] === "inbox"), ["Inbox", "inbox", "[x] buy milk ·", "[x] call mom ·", "[ ] sub task M", "[ ] in a fence ·"]);
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("a tick in the Tasks view stays when the note is edited in the editor afterwards", async () => {
  const { app, home, vault, driver } = await startWithVault("projects/garden.md");
  const garden = join(vault, "projects/garden.md");
  try {
    await waitFor(driver, async () => (await driver.findElements(By.css(".ProseMirror li[data-type=taskItem]"))).length === 2, {
      message: "the note in the editor",
    });
    await openTasks(driver);
    await (await (await row(driver, "projects/garden", "dig beds")).findElement(By.css("input"))).click();
    await waitFor(driver, () => read(garden) === `# Garden\n\n- [x] ${MEDIUM} dig beds\n- [X] order seeds\n`, { message: "the tick on disk" });

    await (await driver.findElement(By.css('button[title="Editor"]'))).click();
    await waitFor(
      driver,
      () => driver.executeScript("return document.querySelector('.ProseMirror li[data-type=taskItem]')?.getAttribute('data-checked') === 'true'"),
      { message: "the ticked line in the editor" },
    );
    const heading = await driver.findElement(By.css(".ProseMirror h1"));
    await heading.click();
    await driver.actions({ async: true }).sendKeys(Key.END, " plot").perform();
    await waitFor(driver, () => read(garden).startsWith("# Garden plot\n"), { message: "the typed text on disk" });
    assert.match(read(garden), /^# Garden plot\n\n- \[x\] /);
    assert.ok(read(garden).includes(`- [x] ${MEDIUM} dig beds`));
  } finally {
    await app.stop();
    await removeHome(home);
  }
});

test("the Tasks view shows notes another program changed, read again when the vault is re-read", async () => {
  const { app, home, vault, driver } = await startWithVault("projects/garden.md");
  const taskItems = () => driver.executeScript("return document.querySelectorAll('.ProseMirror li[data-type=taskItem]').length");
  const toEditor = async () => {
    await (await driver.findElement(By.css('button[title="Editor"]'))).click();
    await waitFor(driver, async () => (await taskItems()) > 0, { message: "the editor" });
  };
  try {
    await waitFor(driver, async () => (await taskItems()) === 2, { message: "the note in the editor" });
    await openTasks(driver);
    await row(driver, "inbox", "buy milk");
    await toEditor();
    // A note that is not open gains a task; then the open note changes too, which makes the app
    // re-read the vault: the first is read again for its lines, the rest keep theirs. The view
    // reads the tasks each time it is shown.
    writeFileSync(join(vault, "inbox.md"), NOTES["inbox.md"].replace("- [ ] buy milk\n", "- [ ] buy milk\n- [ ] buy bread\n"));
    writeFileSync(join(vault, "projects/garden.md"), `# Garden\n\n- [ ] ${MEDIUM} dig beds\n- [X] order seeds\n- [ ] water\n`);
    await waitFor(driver, async () => (await taskItems()) === 3, { message: "the open note's new text" });
    await waitFor(
      driver,
      async () => {
        await openTasks(driver);
        await row(driver, "projects/garden", "water");
        if (JSON.stringify((await snapshot(driver)).groups).includes("buy bread")) return true;
        await toEditor();
        return false;
      },
      { message: "the other note's new task", timeoutMs: 30000, intervalMs: 500 },
    );
    assert.deepEqual((await snapshot(driver)).groups, [
      ["Garden", "projects/garden", "[ ] dig beds M", "[ ] water ·"],
      ["Inbox", "inbox", "[ ] buy milk ·", "[ ] buy bread ·", "[ ] sub task H", "[ ] in a fence ·"],
      ["Windows", "windows", "[ ] crlf task ·"],
      ["Zeta", "Zeta", "[ ] from the file name ·"],
    ]);
  } finally {
    await app.stop();
    await removeHome(home);
  }
});
