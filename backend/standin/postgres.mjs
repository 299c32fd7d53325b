// A throwaway PostgreSQL cluster in a temporary folder, for the backend stand-in. initdb and
// pg_ctl refuse to run as root, so as root they run as the `postgres` user.
import { execFileSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const BIN = process.env.TW_PG_BIN ?? "/usr/lib/postgresql/15/bin";

function asOwner(cmd, args, uid) {
  const full = join(BIN, cmd);
  if (uid === null) return execFileSync(full, args, { stdio: ["ignore", "pipe", "pipe"] });
  return execFileSync("runuser", ["-u", "postgres", "--", full, ...args], { stdio: ["ignore", "pipe", "pipe"] });
}

/** Starts a cluster; resolves with its socket folder, port and a `stop()`. */
export async function startPostgres({ port = 5400 + Math.floor(Math.random() * 500) } = {}) {
  if (!existsSync(join(BIN, "postgres"))) throw new Error(`PostgreSQL 15 is not installed (${BIN})`);
  const dir = mkdtempSync(join(tmpdir(), "tw-pg-"));
  const root = process.getuid?.() === 0;
  let uid = null;
  if (root) {
    chmodSync(dir, 0o755);
    const pw = execFileSync("id", ["-u", "postgres"]).toString().trim();
    const gid = execFileSync("id", ["-g", "postgres"]).toString().trim();
    chownSync(dir, Number(pw), Number(gid));
    uid = Number(pw);
  }
  const data = join(dir, "data");
  asOwner("initdb", ["-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-locale", "--no-sync"], uid);
  const opts = `-k ${dir} -p ${port} -c listen_addresses='' -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c timezone=UTC`;
  asOwner("pg_ctl", ["-D", data, "-l", join(dir, "pg.log"), "-w", "-t", "30", "-o", opts, "start"], uid);
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    try {
      asOwner("pg_ctl", ["-D", data, "-m", "fast", "-w", "stop"], uid);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
  process.once("exit", stop);
  return { host: dir, port, user: "postgres", database: "postgres", stop };
}
