// Seeded randomised test of two-way sync: three devices of one account, each with its own vault,
// make random creates, edits, renames and deletes, with syncs (some at the same time) between the
// steps. Every edit writes a unique word; at the end, after the devices have synced until nothing
// changes, every word that no device deliberately deleted must still be in every vault, and the
// vaults and the backend must agree.
//
//   npx vite-node tests/sync/fuzz.ts -- --seed 7 --rounds 200 [--backend URL --anon-key KEY]
// Without --backend it starts PostgreSQL and the stand-in itself. Exit status 0 when it holds.
import * as fs from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createBackendClient } from "../../web/account/backendClient";
import { SyncRuns, type SyncResult } from "../../web/account/syncRuns";
import { seededRandom } from "../../web/vault/testing/noteCorpus";
import { nodeFiles, nodeNoteStore } from "./nodeVault";

function arg(name: string, fallback: string): string {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
}

interface Device {
  name: string;
  vault: string;
  runs: SyncRuns;
}

const FOLDERS = ["", "Projects/", "Daily/", "Projects/Deep/"];

function listNotes(root: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string, rel: string) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.name.startsWith(".")) continue;
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(join(dir, e.name), r);
      else if (e.name.endsWith(".md")) out.set(r, fs.readFileSync(join(dir, e.name), "utf8"));
    }
  };
  walk(root, "");
  return out;
}

export async function fuzz({ seed, rounds, url, anonKey, log = console.log }: { seed: number; rounds: number; url: string; anonKey: string; log?: (s: string) => void }) {
  const random = seededRandom(seed);
  const pick = <T,>(xs: T[]) => xs[Math.floor(random() * xs.length)];
  const base = fs.mkdtempSync(join(tmpdir(), "tw-fuzz-"));
  const email = `fuzz-${seed}-${Date.now()}@example.com`;
  const quiet = { error: () => {}, warn: () => {} };
  const devices: Device[] = [];
  for (const name of ["ash", "birch", "cedar"]) {
    const mem = new Map<string, string>();
    const client = createBackendClient(url, anonKey, {
      getItem: async (k) => mem.get(k) ?? null,
      setItem: async (k, v) => void mem.set(k, v),
      removeItem: async (k) => void mem.delete(k),
    }, { realtimeTransport: class {} });
    const { error } = devices.length === 0
      ? await client.auth.signUp({ email, password: "fuzz-password" })
      : await client.auth.signInWithPassword({ email, password: "fuzz-password" });
    if (error) throw new Error(`sign-in failed: ${error.message}`);
    const vault = join(base, name);
    fs.mkdirSync(vault);
    devices.push({
      name,
      vault,
      runs: new SyncRuns({
        client,
        files: nodeFiles,
        notes: nodeNoteStore(`${name}-device`),
        deviceLabel: async () => `${name}-device`,
        vaultHasNotes: async () => false,
        onFocus: () => () => {},
        console: quiet,
      }),
    });
  }

  // Words a device deleted on purpose (with the note that held them); every other word must live.
  const deletable = new Set<string>();
  const written = new Set<string>();
  let wordNo = 0;
  const word = () => {
    const w = `w${seed}x${++wordNo}`;
    written.add(w);
    return w;
  };
  const words = (text: string) => text.match(/w\d+x\d+/g) ?? [];
  const failures: string[] = [];
  const check = (r: SyncResult, who: string) => {
    if (r.error) failures.push(`${who}: ${r.error}`);
  };

  for (let step = 0; step < rounds; step++) {
    const d = pick(devices);
    const notes = [...listNotes(d.vault).keys()];
    const r = random();
    if (r < 0.22 || notes.length === 0) {
      const path = `${pick(FOLDERS)}note ${Math.floor(random() * 12)}.md`;
      const abs = join(d.vault, path);
      if (!fs.existsSync(abs)) {
        fs.mkdirSync(join(abs, ".."), { recursive: true });
        fs.writeFileSync(abs, `# ${path}\n\n${word()}\n`);
      }
    } else if (r < 0.55) {
      const abs = join(d.vault, pick(notes));
      fs.appendFileSync(abs, `${word()}\n`);
    } else if (r < 0.63) {
      const from = pick(notes);
      const to = `${pick(FOLDERS)}renamed ${Math.floor(random() * 12)}.md`;
      const absTo = join(d.vault, to);
      if (!fs.existsSync(absTo)) {
        fs.mkdirSync(join(absTo, ".."), { recursive: true });
        fs.renameSync(join(d.vault, from), absTo);
      }
    } else if (r < 0.7) {
      const path = pick(notes);
      const abs = join(d.vault, path);
      for (const w of words(fs.readFileSync(abs, "utf8"))) deletable.add(w);
      fs.rmSync(abs);
    } else if (r < 0.85) {
      check(await d.runs.runSync(d.vault), d.name);
    } else {
      // Two devices at once, often after editing the same note: remote writes race.
      const [a, b] = [pick(devices), pick(devices)];
      if (a !== b && random() < 0.7) {
        const shared = [...listNotes(a.vault).keys()].filter((p) => fs.existsSync(join(b.vault, p)));
        if (shared.length) {
          const p = pick(shared);
          fs.appendFileSync(join(a.vault, p), `${word()}\n`);
          fs.appendFileSync(join(b.vault, p), `${word()}\n`);
        }
      }
      const rs = await Promise.all(a === b ? [a.runs.runSync(a.vault)] : [a.runs.runSync(a.vault), b.runs.runSync(b.vault)]);
      rs.forEach((x) => check(x, "concurrent"));
    }
  }

  // Settle: sync round after round until a whole round changes nothing anywhere.
  let settled = false;
  for (let round = 0; round < 12 && !settled; round++) {
    settled = true;
    for (const d of devices) {
      const r = await d.runs.runSync(d.vault);
      check(r, d.name);
      if (r.pulled || r.pushed || r.deletedLocal || r.deletedRemote || r.conflicts.length || r.writtenPaths.length) settled = false;
    }
  }
  if (!settled) failures.push("the devices did not settle");

  const vaults = devices.map((d) => listNotes(d.vault));
  const first = vaults[0];
  for (let i = 1; i < vaults.length; i++) {
    const v = vaults[i];
    const paths = new Set([...first.keys(), ...v.keys()]);
    for (const p of paths) if (first.get(p) !== v.get(p)) failures.push(`${devices[0].name} and ${devices[i].name} differ at ${p}`);
  }
  for (const [i, v] of vaults.entries()) {
    const present = new Set([...v.values()].flatMap(words));
    for (const w of written) if (!deletable.has(w) && !present.has(w)) failures.push(`${devices[i].name} lost the edit ${w}`);
  }
  log(`seed ${seed}, ${rounds} steps: ${written.size} edits, ${first.size} notes, ${failures.length} failures`);
  fs.rmSync(base, { recursive: true, force: true });
  return failures;
}

if (process.argv[1]?.endsWith("vite-node") && new URL(import.meta.url).pathname.endsWith("/tests/sync/fuzz.ts")) {
  const seed = Number(arg("--seed", String(Date.now() % 100000)));
  const rounds = Number(arg("--rounds", "100"));
  let url = arg("--backend", "");
  let anonKey = arg("--anon-key", "");
  let stop = async () => {};
  if (!url) {
    const { startPostgres } = await import("../../backend/standin/postgres.mjs");
    const { startStandin } = await import("../../backend/standin/server.mjs");
    const pgc = await startPostgres();
    const standin = await startStandin({ db: { host: pgc.host, port: pgc.port, user: pgc.user, database: pgc.database } });
    url = standin.url;
    anonKey = standin.anonKey;
    stop = async () => {
      await standin.close();
      pgc.stop();
    };
  }
  let failures: string[];
  try {
    failures = await fuzz({ seed, rounds, url, anonKey });
  } finally {
    await stop();
  }
  for (const f of failures.slice(0, 20)) console.log(`FAIL ${f}`);
  process.exit(failures.length ? 1 : 0);
}
