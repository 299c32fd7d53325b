// Accounts and cloud sync in the real window: two app processes (separate HOMEs and vaults) of one
// account against the backend stand-in over a real PostgreSQL, asserting what the user sees and
// the exact bytes of the vaults. Also the backend's row-level security and the seeded fuzzer.
//
// The app under test is built with TW_BACKEND_URL=http://127.0.0.1:54329 and
// TW_BACKEND_ANON_KEY=tw-standin-anon-key (scripts/test.sh does so).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { By, Key } from "selenium-webdriver";
import { createClient } from "@supabase/supabase-js";
import { makeHome, repoRoot, startApp, waitFor, stateFile } from "./harness.mjs";
import { startPostgres } from "../../backend/standin/postgres.mjs";
import { startStandin } from "../../backend/standin/server.mjs";
import { asClientRole } from "./clientRole.mjs";

const PORT = Number(process.env.TW_STANDIN_PORT ?? 54329);
const ANON_KEY = "tw-standin-anon-key";
const PASSWORD = "correct-horse-1";

let pgc;
let standin;
let skip = false;

before(async () => {
  if (!existsSync("/usr/lib/postgresql/15/bin/postgres")) {
    skip = "PostgreSQL 15 is not installed";
    return;
  }
  pgc = await startPostgres();
  standin = await startStandin({ db: { host: pgc.host, port: pgc.port, user: pgc.user, database: pgc.database }, port: PORT, anonKey: ANON_KEY });
});

after(async () => {
  await standin?.close();
  pgc?.stop();
});

// ---------------------------------------------------------------- vaults and devices


function listNotes(root) {
  const out = {};
  const walk = (dir, rel) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith(".")) continue;
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(join(dir, e.name), r);
      else if (e.name.endsWith(".md")) out[r] = readFileSync(join(dir, e.name), "utf8");
    }
  };
  walk(root, "");
  return Object.fromEntries(Object.entries(out).sort(([a], [b]) => a.localeCompare(b)));
}

function writeNotes(vault, notes) {
  for (const [rel, text] of Object.entries(notes)) {
    mkdirSync(dirname(join(vault, rel)), { recursive: true });
    writeFileSync(join(vault, rel), text);
  }
}

/** Starts the app on its own HOME and vault (holding `notes`), with `open` as the open note. */
async function startDevice(notes = {}, { open = null, vaultFrom = null } = {}) {
  const home = makeHome();
  const vault = join(home, "Vault");
  mkdirSync(vault, { recursive: true });
  if (vaultFrom) cpSync(vaultFrom, vault, { recursive: true });
  writeNotes(vault, notes);
  mkdirSync(dirname(stateFile(home)), { recursive: true });
  writeFileSync(
    stateFile(home),
    JSON.stringify({ session: { vault, activeNote: open ? join(vault, open) : null, sidebarWidth: 320, sidebarCollapsed: false } }),
  );
  const app = await startApp({ home });
  return { ...app, vault };
}

const dialogText = (driver) => driver.executeScript("const d = document.querySelector('[role=dialog]'); return d ? d.innerText : ''");

async function clickText(driver, text, tag = "button") {
  const el = await waitFor(driver, async () => {
    for (const b of await driver.findElements(By.xpath(`//${tag}[normalize-space()="${text}"]`))) if (await b.isDisplayed()) return b;
    return null;
  }, { message: `"${text}"` });
  await el.click();
}

async function openAccount(driver) {
  if ((await dialogText(driver)).includes("Settings")) return;
  const settings = await waitFor(driver, () => driver.findElements(By.css('button[title="Settings"]')).then((b) => b[0]), { message: "the rail" });
  await settings.click();
  await waitFor(driver, async () => /Sign in|Signed in as/.test(await dialogText(driver)), { message: "the account tab" });
}

async function signIn(driver, email, { signUp = false, password = PASSWORD } = {}) {
  await openAccount(driver);
  if (signUp) await clickText(driver, "New here? Create an account");
  const emailField = await waitFor(driver, () => driver.findElements(By.css('input[type="email"]')).then((e) => e[0]), {
    message: "the sign-in form",
  }).catch(async (err) => assert.fail(`${err.message}; the dialog says: ${await dialogText(driver)}`));
  await emailField.clear();
  await emailField.sendKeys(email);
  const pw = await driver.findElement(By.css('input[type="password"]'));
  await pw.clear();
  await pw.sendKeys(password);
  await clickText(driver, signUp ? "Create account" : "Sign in");
}

async function signedIn(driver, email) {
  await waitFor(driver, async () => (await dialogText(driver)).includes(`Signed in as\n${email}`) || (await dialogText(driver)).includes(email), {
    message: `signed in as ${email}`,
    timeoutMs: 15000,
  });
}

/** Clicks "Sync now" and returns the panel's text once the run has ended. */
async function syncNow(driver) {
  await openAccount(driver);
  await waitFor(driver, async () => {
    const b = await driver.findElements(By.xpath('//button[normalize-space()="Sync now"]'));
    return b.length && (await b[0].isEnabled());
  }, { message: "Sync now enabled", timeoutMs: 20000 });
  await clickText(driver, "Sync now");
  await waitFor(driver, async () => /Pulled|Pushed|Removed|Already up to date|conflict|Merge this vault|Error/.test(await dialogText(driver)) &&
    !(await dialogText(driver)).includes("Syncing…"), { message: "the run's outcome", timeoutMs: 30000 });
  return dialogText(driver);
}

/** Syncs the devices in turn until a whole round of them is up to date. */
async function syncAll(...devices) {
  for (let round = 0; round < 4; round++) {
    let quiet = true;
    for (const d of devices) if (!(await syncNow(d.driver)).includes("Already up to date.")) quiet = false;
    if (quiet) return;
  }
  assert.fail("the devices did not settle");
}

let userNo = 0;
const newEmail = () => `user${process.pid}-${++userNo}@example.com`;

const CONFLICT = / \(conflict from [a-z]+-[a-z]+ \d{4}-\d{2}-\d{2}\)\.md$/;

// ---------------------------------------------------------------- tests

test("a wrong password shows the backend's message; sign-up signs in", async (t) => {
  if (skip) return t.skip(skip);
  const email = newEmail();
  const a = await startDevice({ "one.md": "One\n" });
  try {
    await signIn(a.driver, email, { signUp: true });
    await signedIn(a.driver, email);
    await clickText(a.driver, "Sign out");
    await signIn(a.driver, email, { password: "wrong-password" });
    await waitFor(a.driver, async () => (await dialogText(a.driver)).includes("Invalid login credentials"), { message: "the error" });
    await signIn(a.driver, email);
    await signedIn(a.driver, email);
  } finally {
    await a.stop();
  }
});

test("two devices: the ten change cases of two-way sync", async (t) => {
  if (skip) return t.skip(skip);
  const email = newEmail();
  const base = {
    "c1.md": "changed on A\n",
    "Folder/c2.md": "changed on B\n",
    "d1.md": "deleted on A\n",
    "d2.md": "deleted on B\n",
    "both.md": "changed on both\n",
    "cad.md": "changed on A, deleted on B\n",
    "dac.md": "deleted on A, changed on B\n",
    "dd.md": "deleted on both\n",
    "same.md": "untouched\n",
  };
  const a = await startDevice(base);
  let b;
  try {
    // First sync of an existing vault into an empty account: everything is uploaded.
    await signIn(a.driver, email, { signUp: true });
    await signedIn(a.driver, email);
    assert.match(await syncNow(a.driver), /Pushed 9/);
    const { rows } = await standin.pool.query(
      "select n.path, n.content from notes n join atlases a on a.id = n.atlas_id join auth.users u on u.id = a.user_id where u.email = $1 order by path",
      [email],
    );
    assert.deepEqual(Object.fromEntries(rows.map((r) => [r.path, r.content])), listNotes(a.vault));

    // An empty vault on the second device: no question, it receives everything.
    b = await startDevice({});
    await signIn(b.driver, email);
    await signedIn(b.driver, email);
    assert.match(await syncNow(b.driver), /Pulled 9/);
    assert.deepEqual(listNotes(b.vault), listNotes(a.vault));

    writeNotes(a.vault, { "a-new.md": "new on A\n", "c1.md": "changed on A — by A\n", "both.md": "both: A's text\n", "cad.md": "A's change wins\n" });
    for (const f of ["d1.md", "dac.md", "dd.md"]) rmSync(join(a.vault, f));
    writeNotes(b.vault, { "Sub/b-new.md": "new on B\n", "Folder/c2.md": "changed on B — by B\n", "both.md": "both: B's text\n", "dac.md": "B's change wins\n" });
    for (const f of ["d2.md", "cad.md", "dd.md"]) rmSync(join(b.vault, f));

    await syncAll(a, b);
    const va = listNotes(a.vault);
    assert.deepEqual(listNotes(b.vault), va);
    const copies = Object.keys(va).filter((p) => CONFLICT.test(p));
    assert.equal(copies.length, 1, `one conflict copy: ${Object.keys(va)}`);
    assert.match(copies[0], /^both \(conflict from /);
    // A synced first, so its text is the backend's; B's text went beside it.
    assert.deepEqual({ ...va, [copies[0]]: undefined }, {
      "a-new.md": "new on A\n",
      "Sub/b-new.md": "new on B\n",
      "c1.md": "changed on A — by A\n",
      "Folder/c2.md": "changed on B — by B\n",
      "both.md": "both: A's text\n",
      [copies[0]]: undefined,
      "cad.md": "A's change wins\n",
      "dac.md": "B's change wins\n",
      "same.md": "untouched\n",
    });
    assert.equal(va[copies[0]], "both: B's text\n");
  } finally {
    await b?.stop();
    await a.stop();
  }
});

test("a copied vault into a used account asks first, and identical notes make no copies", async (t) => {
  if (skip) return t.skip(skip);
  const email = newEmail();
  const a = await startDevice({ "x.md": "same on both\n", "y.md": "A's y\n" });
  let b;
  try {
    await signIn(a.driver, email, { signUp: true });
    await signedIn(a.driver, email);
    assert.match(await syncNow(a.driver), /Pushed 2/);
    await a.stop();

    b = await startDevice({ "y.md": "B's y\n", "z.md": "only on B\n" }, { vaultFrom: null });
    writeNotes(b.vault, { "x.md": "same on both\n" });
    await signIn(b.driver, email);
    await signedIn(b.driver, email);
    const asked = await syncNow(b.driver);
    assert.match(asked, /already holds notes/);
    // Nothing moved before the user agreed.
    assert.deepEqual(listNotes(b.vault), { "x.md": "same on both\n", "y.md": "B's y\n", "z.md": "only on B\n" });
    await clickText(b.driver, "Merge");
    await waitFor(b.driver, async () => /conflict kept|Pulled|Pushed/.test(await dialogText(b.driver)), { message: "the merge", timeoutMs: 30000 });
    const vb = listNotes(b.vault);
    const copies = Object.keys(vb).filter((p) => CONFLICT.test(p));
    assert.equal(copies.length, 1, `only y differs: ${Object.keys(vb)}`);
    assert.match(copies[0], /^y \(conflict from /);
    assert.equal(vb[copies[0]], "B's y\n");
    assert.equal(vb["y.md"], "A's y\n");
    assert.equal(vb["x.md"], "same on both\n");
    assert.equal(vb["z.md"], "only on B\n");
  } finally {
    await b?.stop();
  }
});

test("typing in the open note while a pull rewrites it keeps both texts", async (t) => {
  if (skip) return t.skip(skip);
  const email = newEmail();
  const a = await startDevice({ "open.md": "Base line\n" }, { open: "open.md" });
  let b;
  try {
    await signIn(a.driver, email, { signUp: true });
    await signedIn(a.driver, email);
    await syncNow(a.driver);
    b = await startDevice({});
    await signIn(b.driver, email);
    await signedIn(b.driver, email);
    await syncNow(b.driver);
    writeNotes(b.vault, { "open.md": "Base line\nFrom B\n" });
    assert.match(await syncNow(b.driver), /Pushed 1/);

    // A: close the dialog, type into the open note, and pull before the editor's save delay ends.
    await a.driver.actions().sendKeys(Key.ESCAPE).perform();
    const editor = await waitFor(a.driver, () => a.driver.findElements(By.css(".ProseMirror")).then((e) => e[0]), { message: "editor" });
    await editor.click();
    await a.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(" typed on A").perform();
    await a.driver.executeScript("window.dispatchEvent(new Event('focus'))");

    // Both texts survive: one in the note, the other in a conflict copy; the editor shows the file.
    await waitFor(a.driver, () => {
      const v = listNotes(a.vault);
      const all = Object.values(v).join("\n");
      return all.includes("From B") && all.includes("typed on A");
    }, { message: "both texts on disk", timeoutMs: 20000 }).catch((err) => assert.fail(`${err.message}: ${JSON.stringify(listNotes(a.vault))}`));
    const shown = await waitFor(a.driver, async () => {
      const text = await a.driver.executeScript("return document.querySelector('.ProseMirror')?.innerText ?? null");
      const file = readFileSync(join(a.vault, "open.md"), "utf8");
      const lines = file.split("\n").filter((l) => l.trim());
      return lines.every((l) => text?.includes(l.trim())) ? text : null;
    }, { message: "the editor shows the file", timeoutMs: 15000 });
    assert.ok(shown);
  } finally {
    await b?.stop();
    await a.stop();
  }
});

test("row-level security: a second user reads and writes nothing of the first's", async (t) => {
  if (skip) return t.skip(skip);
  const mem = () => {
    const m = new Map();
    return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
  };
  const client = () => createClient(standin.url, ANON_KEY, { auth: { storage: mem(), storageKey: "t", flowType: "pkce" }, realtime: { transport: class {} } });
  const first = client();
  const second = client();
  await first.auth.signUp({ email: newEmail(), password: PASSWORD });
  await second.auth.signUp({ email: newEmail(), password: PASSWORD });
  const u1 = (await first.auth.getUser()).data.user;
  const u2 = (await second.auth.getUser()).data.user;
  const atlas = (await first.from("atlases").insert({ user_id: u1.id, name: "My Vudid" }).select("id").single()).data.id;
  const hash = "0".repeat(64);
  assert.equal((await first.from("notes").insert({ atlas_id: atlas, path: "secret.md", content: "s", content_hash: hash, size_bytes: 1 })).error, null);

  const cases = [
    ["read the atlas", async () => (await second.from("atlases").select("id").eq("user_id", u1.id)).data, []],
    ["read the notes", async () => (await second.from("notes").select("path,content").eq("atlas_id", atlas)).data, []],
    ["insert into the atlas", async () => (await second.from("notes").insert({ atlas_id: atlas, path: "x.md", content: "", content_hash: hash, size_bytes: 0 })).error?.code, "42501"],
    ["upsert into the atlas", async () => (await second.from("notes").upsert({ atlas_id: atlas, path: "secret.md", content: "x", content_hash: hash, size_bytes: 1 }, { onConflict: "atlas_id,path", ignoreDuplicates: true })).error?.code, "42501"],
    ["update a note", async () => (await second.from("notes").update({ content: "evil" }).eq("atlas_id", atlas).eq("path", "secret.md").select("id")).data, []],
    ["claim the first user's atlas", async () => (await second.from("atlases").insert({ user_id: u1.id, name: "x" })).error?.code, "42501"],
    ["a second atlas for one user", async () => (await first.from("atlases").insert({ user_id: u1.id, name: "again" })).error?.code, "23505"],
    ["a delete", async () => (await first.from("notes").delete().eq("atlas_id", atlas)).error?.code, "PGRST117"],
  ];
  for (const [what, run, expected] of cases) assert.deepEqual(await run(), expected, what);
  // The table itself refuses deletes to the signed-in role, whatever reaches it.
  const conn = await standin.pool.connect();
  try {
    await conn.query("begin");
    await conn.query("select set_config('role','authenticated',true), set_config('request.jwt.claims',$1,true)", [JSON.stringify({ sub: u1.id, role: "authenticated" })]);
    await assert.rejects(conn.query("delete from notes"), /permission denied/);
  } finally {
    await conn.query("rollback");
    conn.release();
  }
  const { rows } = await standin.pool.query("select content from notes where atlas_id = $1", [atlas]);
  assert.deepEqual(rows, [{ content: "s" }]);
  assert.equal(u2.id === u1.id, false);
  // The stand-in refuses shapes the app never sends.
  const refused = await fetch(`${standin.url}/rest/v1/notes?select=*&content=like.*`, { headers: { apikey: ANON_KEY } });
  assert.equal(refused.status, 400);
});

test("grants: the signed-in role writes only the columns the app writes", async (t) => {
  if (skip) return t.skip(skip);
  // Straight to the tables, as the hosted REST layer allows any column the grants allow.
  const user = async () => (await standin.pool.query("insert into auth.users (email) values ($1) returning id", [newEmail()])).rows[0].id;
  const [owner, other, fresh] = [await user(), await user(), await user()];
  const atlasOf = async (id) => (await standin.pool.query("insert into atlases (user_id, name) values ($1, 'x') returning id", [id])).rows[0].id;
  const [mine, theirs] = [await atlasOf(owner), await atlasOf(other)];
  await standin.pool.query("insert into notes (atlas_id, path, content, content_hash, size_bytes) values ($1, 'n.md', '', $2, 0)", [mine, "0".repeat(64)]);
  const as = async (uid, sql, params) => {
    const got = await asClientRole(standin.pool, "authenticated", uid, sql, params);
    return Array.isArray(got) ? "allowed" : got;
  };
  const hash = "1".repeat(64);
  const cases = [
    // A chosen id would tell whether another account's atlas has it; a created_at would be made up.
    ["an atlas with a chosen id", fresh, "insert into atlases (id, user_id, name) values ($1, $2, 'x')", [theirs, fresh], "42501"],
    ["an atlas with a made-up created_at", fresh, "insert into atlases (user_id, name, created_at) values ($1, 'x', '2000-01-01')", [fresh], "42501"],
    ["an atlas renamed", owner, "update atlases set name = 'y' where id = $1", [mine], "42501"],
    ["an atlas deleted", owner, "delete from atlases where id = $1", [mine], "42501"],
    ["a note with a chosen updated_at", owner, "insert into notes (atlas_id, path, content, content_hash, size_bytes, updated_at) values ($1, 'a.md', '', $2, 0, now())", [mine, hash], "42501"],
    ["a note moved to another atlas", owner, "update notes set atlas_id = $1 where atlas_id = $2", [theirs, mine], "42501"],
    ["a note's path changed", owner, "update notes set path = 'b.md' where atlas_id = $1", [mine], "42501"],
    // What the app writes stays allowed.
    ["the first sync's atlas", fresh, "insert into atlases (user_id, name) values ($1, 'My Vudid') returning id", [fresh], "allowed"],
    ["a pushed note", owner, "insert into notes (atlas_id, path, content, content_hash, size_bytes, deleted_at) values ($1, 'c.md', '', $2, 0, null)", [mine, hash], "allowed"],
    ["a changed and a deleted note", owner, "update notes set content = 'z', content_hash = $2, size_bytes = 1, deleted_at = now() where atlas_id = $1", [mine, hash], "allowed"],
  ];
  const got = [];
  for (const [what, uid, sql, params] of cases) got.push([what, await as(uid, sql, params)]);
  assert.deepEqual(got, cases.map(([what, , , , expected]) => [what, expected]));
});

test("seeded fuzzer: three devices, random edits, no edit lost", async (t) => {
  if (skip) return t.skip(skip);
  const seed = process.env.TW_FUZZ_SEED ?? "20";
  const rounds = process.env.TW_FUZZ_ROUNDS ?? "80";
  // Asynchronously: the stand-in answers from this process.
  const child = spawn("npx", ["vite-node", "tests/sync/fuzz.ts", "--", "--seed", seed, "--rounds", rounds, "--backend", standin.url, "--anon-key", ANON_KEY], {
    cwd: repoRoot,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const status = await new Promise((resolve) => child.on("exit", resolve));
  assert.equal(status, 0, out);
  assert.match(out, /0 failures/);
});
