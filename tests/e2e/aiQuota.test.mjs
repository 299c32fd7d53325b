// The AI proxy's per-user quota over a real PostgreSQL: the backend stand-in (no window) running
// the proxy with ../../backend/schema.sql applied, so take_ai_call and its grants are the real ones.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import pg from "pg";
import { FEATURES, QUOTA_MESSAGE } from "../../backend/functions/ai-proxy/handler.mjs";
import { startPostgres } from "../../backend/standin/postgres.mjs";
import { startStandin } from "../../backend/standin/server.mjs";
import { asClientRole } from "./clientRole.mjs";

// The limits of take_ai_call.
const PER_MINUTE = 30;
const PER_HOUR = 300;

let pgc;
let standin;
let skip = false;
const upstream = [];

before(async () => {
  if (!existsSync("/usr/lib/postgresql/15/bin/postgres")) {
    skip = "PostgreSQL 15 is not installed";
    return;
  }
  pgc = await startPostgres();
  standin = await startStandin({
    db: { host: pgc.host, port: pgc.port, user: pgc.user, database: pgc.database },
    anthropic: {
      apiKey: "sk-ant-server-secret",
      baseUrl: "https://messages.test",
      fetch: async (url, init) => {
        upstream.push(JSON.parse(init.body));
        return new Response("event: message_stop\ndata: {}\n\n", { status: 200 });
      },
    },
  });
});

after(async () => {
  await standin?.close();
  pgc?.stop();
});

let emails = 0;
const newUser = async () =>
  (await standin.pool.query("insert into auth.users (email) values ($1) returning id", [`quota-${++emails}@example.test`])).rows[0].id;


/** One call of the user, as the proxy makes it (committed). */
async function take(uid) {
  const conn = await standin.pool.connect();
  try {
    await conn.query("set role service_role");
    return (await conn.query("select take_ai_call($1) as ok", [uid])).rows[0].ok;
  } finally {
    await conn.query("reset role");
    conn.release();
  }
}

/** Earlier calls of a user, `ago` being how long before now, in seconds. */
const seed = (uid, ago) =>
  standin.pool.query(
    "insert into ai_calls (user_id, recent) select $1, array_agg(clock_timestamp() - make_interval(secs => s) order by s desc) from unnest($2::float8[]) s",
    [uid, ago],
  );

test("through the stand-in: a minute's calls go through, the next gets a 429 and nothing upstream; others go on", async (t) => {
  if (skip) return t.skip(skip);
  const session = async (email) => {
    const res = await fetch(`${standin.url}/auth/v1/signup`, {
      method: "POST",
      headers: { apikey: standin.anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ email, password: "correct-horse-1" }),
    });
    return (await res.json()).access_token;
  };
  const [first, second] = [await session("quota-a@example.test"), await session("quota-b@example.test")];
  const call = (token) =>
    fetch(`${standin.url}/functions/v1/ai-proxy`, {
      method: "POST",
      headers: { apikey: standin.anonKey, Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({
        feature: "story_mode",
        payload: { model: FEATURES.story_mode.model, max_tokens: 1500, system: "s", messages: [{ role: "user", content: "q" }] },
      }),
    });

  const before = upstream.length;
  for (let i = 0; i < PER_MINUTE; i++) {
    const res = await call(first);
    assert.equal(res.status, 200, `call ${i + 1}`);
    await res.text();
  }
  const over = await call(first);
  assert.equal(over.status, 429);
  assert.equal(over.headers.get("retry-after"), "60");
  assert.deepEqual(await over.json(), { error: QUOTA_MESSAGE });
  assert.equal(upstream.length - before, PER_MINUTE);

  const other = await call(second);
  assert.equal(other.status, 200);
  await other.text();
  assert.equal(upstream.length - before, PER_MINUTE + 1);
});

test("take_ai_call: the minute's and the hour's limits, counted over sliding windows, and old times dropped", async (t) => {
  if (skip) return t.skip(skip);
  const minutes = (n, from, to) => Array.from({ length: n }, (_, i) => 60 * (from + ((to - from) * i) / n));
  const cases = [
    ["no calls yet", null, [true, true], 2],
    ["one short of the minute's limit", minutes(PER_MINUTE - 1, 0, 0.9), [true, false, false], PER_MINUTE],
    ["a full minute a little over a minute ago", minutes(PER_MINUTE, 1.05, 1.5), [true], PER_MINUTE + 1],
    ["one short of the hour's limit", minutes(PER_HOUR - 1, 2, 59), [true, false], PER_HOUR],
    ["a full hour a little over an hour ago", minutes(PER_HOUR, 60.5, 61), [true], 1],
  ];
  for (const [what, earlier, expected, kept] of cases) {
    const uid = await newUser();
    if (earlier) await seed(uid, earlier);
    const got = [];
    for (let i = 0; i < expected.length; i++) got.push(await take(uid));
    assert.deepEqual(got, expected, what);
    const { rows } = await standin.pool.query("select cardinality(recent) as n from ai_calls where user_id = $1", [uid]);
    assert.equal(rows[0].n, kept, what);
  }
});

test("take_ai_call: concurrent calls of one user at the limit let exactly the limit through", async (t) => {
  if (skip) return t.skip(skip);
  const ATTEMPTS = 45;
  // One connection per call, all opened first, so the calls do run at once.
  const pool = new pg.Pool({ host: pgc.host, port: pgc.port, user: pgc.user, database: pgc.database, max: ATTEMPTS });
  const conns = [];
  try {
    for (const c of await Promise.all(Array.from({ length: ATTEMPTS }, () => pool.connect()))) conns.push(c);
    for (const c of conns) await c.query("set role service_role");
    const cases = [
      ["a fresh user", null, PER_MINUTE],
      ["a user ten short of the hour's limit", Array.from({ length: PER_HOUR - 10 }, (_, i) => 120 + 10 * i), 10],
    ];
    for (const [what, earlier, allowed] of cases) {
      const uid = await newUser();
      if (earlier) await seed(uid, earlier);
      const got = await Promise.all(conns.map(async (c) => (await c.query("select take_ai_call($1) as ok", [uid])).rows[0].ok));
      assert.equal(got.filter(Boolean).length, allowed, what);
    }
  } finally {
    for (const c of conns) c.release();
    await pool.end();
  }
});

test("take_ai_call: a client role can neither call it nor touch its table", async (t) => {
  if (skip) return t.skip(skip);
  const [mine, theirs] = [await newUser(), await newUser()];
  const cases = [
    ["call it for oneself", "select take_ai_call($1)", [mine]],
    ["call it for another user", "select take_ai_call($1)", [theirs]],
    ["read the table", "select * from ai_calls", []],
    ["add times", "insert into ai_calls (user_id, recent) values ($1, '{}')", [theirs]],
    ["clear one's times", "update ai_calls set recent = '{}' where user_id = $1", [mine]],
    ["delete one's row", "delete from ai_calls where user_id = $1", [mine]],
  ];
  const got = [];
  for (const role of ["authenticated", "anon"])
    for (const [what, sql, params] of cases) got.push([role, what, await asClientRole(standin.pool, role, mine, sql, params)]);
  assert.deepEqual(got, got.map(([role, what]) => [role, what, "42501"]));

  // No policy opens the table to anyone, should a grant ever reach it.
  const { rows } = await standin.pool.query(
    "select c.relrowsecurity as rls, (select count(*)::int from pg_policies p where p.tablename = 'ai_calls') as policies from pg_class c where c.oid = 'public.ai_calls'::regclass",
  );
  assert.deepEqual(rows, [{ rls: true, policies: 0 }]);
});
