// Loopback stand-in of the hosted backend for tests: the auth, table and function requests that
// supabase-js sends for the app's operations, over a real PostgreSQL with ../schema.sql applied.
// Every table request runs in one transaction under the caller's role and JWT claims, so the
// row-level security of the schema is what decides. Any other request shape is refused. Each
// request is logged (method, path, query keys, status), never a body or a token.
//
//   node backend/standin/server.mjs --port 54321 [--anon-key KEY] [--log FILE]
// starts its own PostgreSQL cluster and prints "ready <url>" when it serves.
import { createHash, randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";
import { appendFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join } from "node:path";
import { Readable } from "node:stream";
import { fileURLToPath } from "node:url";
import pg from "pg";
import { jwtVerify, SignJWT } from "jose";
import { handleAiProxy } from "../functions/ai-proxy/handler.mjs";
import { startPostgres } from "./postgres.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const DEFAULT_ANON_KEY = "tw-standin-anon-key";

// Columns a client may name, per table, and which of them it may write.
const TABLES = {
  atlases: { read: ["id", "user_id", "name", "created_at"], insert: ["user_id", "name"], update: [] },
  notes: {
    read: ["id", "atlas_id", "path", "content", "content_hash", "size_bytes", "updated_at", "deleted_at"],
    insert: ["atlas_id", "path", "content", "content_hash", "size_bytes", "deleted_at"],
    update: ["content", "content_hash", "size_bytes", "deleted_at"],
  },
};

class HttpError extends Error {
  constructor(status, body) {
    super(body.message ?? body.msg ?? body.error ?? "error");
    this.status = status;
    this.body = body;
  }
}

const refuse = (message) => new HttpError(400, { code: "PGRST100", message, details: null, hint: null });

function authError(status, code, msg) {
  return new HttpError(status, { code: status, error_code: code, msg });
}

// ---------------------------------------------------------------- PostgREST query parsing

function quoteIdent(name) {
  return `"${name}"`;
}

/** One filter value: `op.value`, where op is eq, gt, is (null only) or not.is (null only). */
function parseFilter(col, spec, params) {
  const m = /^(not\.)?(eq|gt|is)\.(.*)$/s.exec(spec);
  if (!m) throw refuse(`Unsupported filter on ${col}`);
  const [, not, op, value] = m;
  if (op === "is") {
    if (value !== "null") throw refuse("Only is.null is supported");
    return `${quoteIdent(col)} is ${not ? "not " : ""}null`;
  }
  if (not) throw refuse("Only not.is.null is supported");
  params.push(value);
  return `${quoteIdent(col)} ${op === "eq" ? "=" : ">"} $${params.length}`;
}

/** The one `or` shape the pull's paging sends: (updated_at.gt.T,and(updated_at.eq.T,id.gt.N)). */
function parseCursor(spec, params) {
  const m = /^\(updated_at\.gt\.([^,()]+),and\(updated_at\.eq\.([^,()]+),id\.gt\.(\d+)\)\)$/.exec(spec);
  if (!m || m[1] !== m[2]) throw refuse("Unsupported or= filter");
  params.push(m[1], m[3]);
  const t = `$${params.length - 1}::timestamptz`;
  return `("updated_at" > ${t} or ("updated_at" = ${t} and "id" > $${params.length}::bigint))`;
}

function parseQuery(table, search, { allowSelect = true } = {}) {
  const def = TABLES[table];
  const params = [];
  const where = [];
  let columns = null;
  let order = [];
  let limit = null;
  let onConflict = null;
  for (const [key, value] of search) {
    if (key === "select") {
      columns = value.split(",").map((c) => c.trim());
      for (const c of columns) if (!def.read.includes(c)) throw refuse(`Unknown column ${c}`);
    } else if (key === "order") {
      order = value.split(",").map((part) => {
        const [c, dir = "asc", extra] = part.split(".");
        if (!def.read.includes(c) || !["asc", "desc"].includes(dir) || extra) throw refuse("Unsupported order");
        return `${quoteIdent(c)} ${dir}`;
      });
    } else if (key === "limit") {
      if (!/^\d{1,6}$/.test(value)) throw refuse("Bad limit");
      limit = Number(value);
    } else if (key === "on_conflict") {
      if (table !== "notes" || value !== "atlas_id,path") throw refuse("Unsupported on_conflict");
      onConflict = value;
    } else if (key === "or") {
      if (table !== "notes") throw refuse("Unsupported or= filter");
      where.push(parseCursor(value, params));
    } else if (def.read.includes(key)) {
      where.push(parseFilter(key, value, params));
    } else {
      throw refuse(`Unsupported query parameter ${key}`);
    }
  }
  if (!allowSelect && columns === null) columns = null;
  return { params, where, columns, order, limit, onConflict };
}

function whereSql(where) {
  return where.length ? ` where ${where.join(" and ")}` : "";
}

function selectList(columns) {
  return (columns ?? TABLES.notes.read).map(quoteIdent).join(", ");
}

// ---------------------------------------------------------------- the server

/**
 * Starts the stand-in. `db`: connection settings of a PostgreSQL with nothing applied yet (the
 * schema is applied here). Resolves with { url, anonKey, port, log, close }.
 */
export async function startStandin({ db, port = 0, anonKey = DEFAULT_ANON_KEY, logFile = null, accessTokenSeconds = 3600, anthropic = null } = {}) {
  const pool = new pg.Pool({ ...db, max: 8 });
  const admin = await pool.connect();
  try {
    await admin.query(readFileSync(join(here, "auth.sql"), "utf8"));
    await admin.query(readFileSync(join(here, "..", "schema.sql"), "utf8"));
  } finally {
    admin.release();
  }
  const secret = randomBytes(32);
  const log = [];
  const record = (entry) => {
    log.push(entry);
    if (logFile) appendFileSync(logFile, JSON.stringify(entry) + "\n");
  };

  // ------------------------------------------------------------ tokens and sessions

  async function issueSession(client, userId, email) {
    const { rows } = await client.query("insert into auth.sessions (user_id) values ($1) returning id", [userId]);
    return tokensFor(client, rows[0].id, userId, email);
  }

  async function tokensFor(client, sessionId, userId, email) {
    const refresh = randomBytes(24).toString("base64url");
    await client.query("insert into auth.refresh_tokens (token, session_id) values ($1, $2)", [refresh, sessionId]);
    const now = Math.floor(Date.now() / 1000);
    const access = await new SignJWT({ email, role: "authenticated", session_id: sessionId, aud: "authenticated" })
      .setProtectedHeader({ alg: "HS256", typ: "JWT" })
      .setSubject(userId)
      .setIssuedAt(now)
      .setExpirationTime(now + accessTokenSeconds)
      .sign(secret);
    const { rows } = await client.query("select created_at from auth.users where id = $1", [userId]);
    return {
      access_token: access,
      token_type: "bearer",
      expires_in: accessTokenSeconds,
      expires_at: now + accessTokenSeconds,
      refresh_token: refresh,
      user: userJson(userId, email, rows[0]?.created_at),
    };
  }

  const userJson = (id, email, createdAt) => ({
    id,
    aud: "authenticated",
    role: "authenticated",
    email: email ?? "",
    app_metadata: { provider: "email", providers: ["email"] },
    user_metadata: {},
    created_at: createdAt instanceof Date ? createdAt.toISOString() : createdAt ?? new Date().toISOString(),
  });

  /** The claims of a valid access token whose session still exists, or null. */
  async function claimsOf(token, client) {
    try {
      const { payload } = await jwtVerify(token, secret, { algorithms: ["HS256"], audience: "authenticated" });
      if (client && payload.session_id) {
        const { rowCount } = await client.query("select 1 from auth.sessions where id = $1", [payload.session_id]);
        if (!rowCount) return null;
      }
      return payload;
    } catch {
      return null;
    }
  }

  const hashPassword = (password) => {
    const salt = randomBytes(16);
    return `${salt.toString("hex")}:${scryptSync(password, salt, 32).toString("hex")}`;
  };
  const passwordMatches = (password, stored) => {
    if (!stored) return false;
    const [salt, hash] = stored.split(":");
    const got = scryptSync(password, Buffer.from(salt, "hex"), 32);
    return timingSafeEqual(got, Buffer.from(hash, "hex"));
  };

  async function withClient(fn) {
    const client = await pool.connect();
    try {
      return await fn(client);
    } finally {
      client.release();
    }
  }

  // ------------------------------------------------------------ auth routes

  async function auth(req, url, body) {
    const route = url.pathname.slice("/auth/v1".length);
    const grant = url.searchParams.get("grant_type");
    return withClient(async (client) => {
      if (req.method === "POST" && route === "/signup") {
        const { email, password } = body ?? {};
        if (typeof email !== "string" || !/^[^@\s]+@[^@\s]+$/.test(email)) throw authError(400, "validation_failed", "Unable to validate email address: invalid format");
        if (typeof password !== "string" || password.length < 6) throw authError(422, "weak_password", "Password should be at least 6 characters.");
        const { rows } = await client.query(
          "insert into auth.users (email, password_hash) values (lower($1), $2) on conflict (email) do nothing returning id, email",
          [email, hashPassword(password)],
        );
        if (!rows.length) throw authError(422, "user_already_exists", "User already registered");
        return [200, await issueSession(client, rows[0].id, rows[0].email)];
      }
      if (req.method === "POST" && route === "/token" && grant === "password") {
        const { email, password } = body ?? {};
        const { rows } = await client.query("select id, email, password_hash from auth.users where email = lower($1)", [String(email ?? "")]);
        if (!rows.length || typeof password !== "string" || !passwordMatches(password, rows[0].password_hash))
          throw authError(400, "invalid_credentials", "Invalid login credentials");
        return [200, await issueSession(client, rows[0].id, rows[0].email)];
      }
      if (req.method === "POST" && route === "/token" && grant === "refresh_token") {
        const token = String(body?.refresh_token ?? "");
        const { rows } = await client.query(
          `update auth.refresh_tokens r set revoked = true from auth.sessions s, auth.users u
           where r.token = $1 and not r.revoked and s.id = r.session_id and u.id = s.user_id
           returning s.id as session_id, u.id, u.email`,
          [token],
        );
        if (!rows.length) throw authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        return [200, await tokensFor(client, rows[0].session_id, rows[0].id, rows[0].email)];
      }
      if (req.method === "POST" && route === "/token" && grant === "pkce") {
        const { auth_code: code, code_verifier: verifier } = body ?? {};
        const { rows } = await client.query(
          `delete from auth.flow_states f using auth.users u where f.auth_code = $1 and u.id = f.user_id
           and f.created_at > now() - interval '5 minutes' returning f.code_challenge, u.id, u.email`,
          [String(code ?? "")],
        );
        if (!rows.length) throw authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
        const challenge = createHash("sha256").update(String(verifier ?? "")).digest("base64url");
        if (challenge !== rows[0].code_challenge) throw authError(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
        return [200, await issueSession(client, rows[0].id, rows[0].email)];
      }
      if (req.method === "GET" && route === "/user") {
        const claims = await claimsOf(bearer(req), client);
        if (!claims) throw authError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
        const { rows } = await client.query("select id, email, created_at from auth.users where id = $1", [claims.sub]);
        if (!rows.length) throw authError(403, "user_not_found", "User from sub claim in JWT does not exist");
        return [200, userJson(rows[0].id, rows[0].email, rows[0].created_at)];
      }
      if (req.method === "POST" && route === "/logout") {
        const claims = await claimsOf(bearer(req), client);
        if (!claims) throw authError(403, "bad_jwt", "invalid JWT");
        if (url.searchParams.get("scope") === "global") await client.query("delete from auth.sessions where user_id = $1", [claims.sub]);
        else await client.query("delete from auth.sessions where id = $1", [claims.session_id]);
        return [204, null];
      }
      // The provider's page, stood in for: the test names the account with `login_hint`; the
      // answer is the redirect to the app's callback link with a one-time code.
      if (req.method === "GET" && route === "/authorize") {
        const redirect = url.searchParams.get("redirect_to");
        const challenge = url.searchParams.get("code_challenge");
        const email = url.searchParams.get("login_hint");
        if (url.searchParams.get("provider") !== "google" || !redirect || !challenge || !email ||
            url.searchParams.get("code_challenge_method")?.toLowerCase() !== "s256")
          throw authError(400, "validation_failed", "Unsupported authorize request");
        const { rows } = await client.query(
          "insert into auth.users (email) values (lower($1)) on conflict (email) do update set email = excluded.email returning id",
          [email],
        );
        const code = randomUUID();
        await client.query("insert into auth.flow_states (auth_code, user_id, code_challenge) values ($1, $2, $3)", [code, rows[0].id, challenge]);
        return [302, null, { Location: `${redirect}${redirect.includes("?") ? "&" : "?"}code=${code}` }];
      }
      throw authError(404, "not_found", "Not supported by the stand-in");
    });
  }

  // ------------------------------------------------------------ table routes

  async function rest(req, url, body) {
    const table = url.pathname.slice("/rest/v1/".length);
    if (!Object.hasOwn(TABLES, table)) throw new HttpError(404, { code: "PGRST205", message: `Unknown table ${table}`, details: null, hint: null });
    const token = bearer(req);
    let role = "anon";
    let claims = { role: "anon" };
    if (token && token !== anonKey) {
      const c = await claimsOf(token, null);
      if (!c) throw new HttpError(401, { code: "PGRST301", message: "JWT expired or invalid", details: null, hint: null });
      role = "authenticated";
      claims = c;
    }
    const q = parseQuery(table, url.searchParams);
    const prefer = (req.headers["prefer"] ?? "").split(",").map((s) => s.trim());
    const wantsObject = (req.headers["accept"] ?? "").includes("application/vnd.pgrst.object+json");
    const representation = prefer.includes("return=representation");
    const def = TABLES[table];
    let sql;
    let status = 200;
    const params = [...q.params];
    if (req.method === "GET") {
      if (q.onConflict) throw refuse("on_conflict on a read");
      sql = `select ${selectList(q.columns ?? def.read)} from public.${table}${whereSql(q.where)}` +
        (q.order.length ? ` order by ${q.order.join(", ")}` : "") + (q.limit !== null ? ` limit ${q.limit}` : "");
    } else if (req.method === "POST") {
      if (q.where.length || q.order.length || q.limit !== null) throw refuse("Filters on an insert");
      const rows = Array.isArray(body) ? body : [body];
      if (!rows.length || rows.some((r) => !r || typeof r !== "object" || Array.isArray(r))) throw refuse("Insert body must be an object");
      const cols = Object.keys(rows[0]);
      for (const c of cols) if (!def.insert.includes(c)) throw refuse(`Column ${c} cannot be written`);
      const values = rows.map((r) => {
        if (Object.keys(r).length !== cols.length || cols.some((c) => !(c in r))) throw refuse("Rows differ in columns");
        return `(${cols.map((c) => (params.push(r[c]), `$${params.length}`)).join(", ")})`;
      });
      const resolution = prefer.find((p) => p.startsWith("resolution="));
      let conflict = "";
      if (q.onConflict) {
        if (resolution === "resolution=ignore-duplicates") conflict = " on conflict (atlas_id, path) do nothing";
        else if (resolution === "resolution=merge-duplicates") {
          const set = cols.filter((c) => def.update.includes(c));
          conflict = ` on conflict (atlas_id, path) do update set ${set.map((c) => `${quoteIdent(c)} = excluded.${quoteIdent(c)}`).join(", ")}`;
        } else throw refuse("on_conflict needs a resolution");
      } else if (resolution) throw refuse("resolution without on_conflict");
      sql = `insert into public.${table} (${cols.map(quoteIdent).join(", ")}) values ${values.join(", ")}${conflict}` +
        ` returning ${selectList(q.columns ?? def.read)}`;
      status = 201;
    } else if (req.method === "PATCH") {
      if (!q.where.length) throw refuse("An update needs a filter");
      if (q.onConflict || q.order.length || q.limit !== null) throw refuse("Unsupported update");
      if (!body || typeof body !== "object" || Array.isArray(body) || !Object.keys(body).length) throw refuse("Update body must be an object");
      const set = Object.keys(body).map((c) => {
        if (!def.update.includes(c)) throw refuse(`Column ${c} cannot be changed`);
        params.push(body[c]);
        return `${quoteIdent(c)} = $${params.length}`;
      });
      sql = `update public.${table} set ${set.join(", ")}${whereSql(q.where)} returning ${selectList(q.columns ?? def.read)}`;
    } else {
      throw new HttpError(405, { code: "PGRST117", message: `Unsupported HTTP method: ${req.method}`, details: null, hint: null });
    }

    const rows = await withClient(async (client) => {
      await client.query("begin");
      try {
        await client.query("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)", [role, JSON.stringify(claims)]);
        // json_agg keeps the timestamps' microseconds (a JS Date would drop them).
        const { rows: [r] } = await client.query(`with t as (${sql}) select coalesce(json_agg(t), '[]'::json) as rows from t`, params);
        await client.query("commit");
        return r.rows;
      } catch (err) {
        await client.query("rollback").catch(() => {});
        throw pgError(err);
      }
    });
    if (req.method !== "GET" && !representation) return [req.method === "POST" ? 201 : 204, null];
    if (wantsObject) {
      if (rows.length !== 1)
        throw new HttpError(406, { code: "PGRST116", message: "JSON object requested, multiple (or no) rows returned", details: `The result contains ${rows.length} rows`, hint: null });
      return [status, rows[0]];
    }
    return [status, rows];
  }

  function pgError(err) {
    if (err instanceof HttpError || !err?.code) return err;
    const status = { "42501": 403, "23505": 409, "23503": 409, "23514": 400, "22P02": 400, "23502": 400, "22007": 400 }[err.code] ?? 500;
    return new HttpError(status, { code: err.code, message: err.message, details: err.detail ?? null, hint: err.hint ?? null });
  }

  // ------------------------------------------------------------ functions

  async function functions(req, url, raw) {
    if (url.pathname !== "/functions/v1/ai-proxy") throw new HttpError(404, { error: "Unknown function" });
    const request = new Request(url, { method: req.method, headers: req.headers, body: req.method === "POST" ? raw : undefined });
    return handleAiProxy(request, {
      verifyUser: async (token) => {
        const claims = await withClient((client) => claimsOf(token, client));
        return claims ? { id: claims.sub } : null;
      },
      // The deployed proxy's check: the same function, under the role it runs as there.
      takeCall: (userId) => withClient(async (client) => {
        await client.query("begin");
        try {
          await client.query("set local role service_role");
          const { rows } = await client.query("select public.take_ai_call($1) as ok", [userId]);
          await client.query("commit");
          return rows[0].ok;
        } catch (err) {
          await client.query("rollback").catch(() => {});
          throw err;
        }
      }),
      apiKey: anthropic?.apiKey ?? "",
      baseUrl: anthropic?.baseUrl ?? "",
      fetch: anthropic?.fetch ?? fetch,
    });
  }

  // ------------------------------------------------------------ dispatch

  const bearer = (req) => /^Bearer (\S+)$/.exec(req.headers["authorization"] ?? "")?.[1] ?? null;

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const entry = { method: req.method, path: url.pathname, query: [...url.searchParams.keys()], status: 0 };
    // The app's page calls from its own origin, as it does with the hosted backend.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version");
    if (req.method === "OPTIONS") {
      res.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH");
      res.setHeader("Access-Control-Allow-Headers", "authorization, apikey, content-type, x-client-info, x-supabase-api-version, prefer, accept, accept-profile, content-profile");
      res.setHeader("Access-Control-Max-Age", "600");
      entry.status = 204;
      record(entry);
      res.writeHead(204);
      return res.end();
    }
    const send = (status, body, headers = {}) => {
      entry.status = status;
      record(entry);
      if (body === null) {
        res.writeHead(status, headers);
        res.end();
      } else {
        res.writeHead(status, { "Content-Type": "application/json", ...headers });
        res.end(JSON.stringify(body));
      }
    };
    try {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const raw = Buffer.concat(chunks);
      const isAuthorize = req.method === "GET" && url.pathname === "/auth/v1/authorize";
      // Every client request names the project's key; the provider page is the browser's.
      if (!isAuthorize && req.headers["apikey"] !== anonKey) throw new HttpError(401, { message: "Invalid API key" });
      let body = null;
      if (raw.length && !url.pathname.startsWith("/functions/")) {
        try {
          body = JSON.parse(raw.toString("utf8"));
        } catch {
          throw refuse("Body is not JSON");
        }
      }
      if (url.pathname.startsWith("/auth/v1/")) {
        const [status, out, headers] = await auth(req, url, body);
        return send(status, out, headers);
      }
      if (url.pathname.startsWith("/rest/v1/")) {
        const [status, out] = await rest(req, url, body);
        return send(status, out);
      }
      if (url.pathname.startsWith("/functions/v1/")) {
        const response = await functions(req, url, raw);
        entry.status = response.status;
        record(entry);
        res.writeHead(response.status, Object.fromEntries(response.headers));
        if (response.body) Readable.fromWeb(response.body).pipe(res);
        else res.end();
        return;
      }
      throw new HttpError(404, { message: "Not supported by the stand-in" });
    } catch (err) {
      if (err instanceof HttpError) return send(err.status, err.body);
      console.error("[stand-in]", err);
      return send(500, { message: "Internal error" });
    }
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  const actualPort = server.address().port;
  return {
    url: `http://127.0.0.1:${actualPort}`,
    port: actualPort,
    anonKey,
    log,
    pool,
    async close() {
      await new Promise((resolve) => server.close(resolve));
      server.closeAllConnections?.();
      await pool.end();
    },
  };
}

// ---------------------------------------------------------------- command line

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const pgc = await startPostgres();
  const standin = await startStandin({
    db: { host: pgc.host, port: pgc.port, user: pgc.user, database: pgc.database },
    port: Number(opt("--port", "0")),
    anonKey: opt("--anon-key", DEFAULT_ANON_KEY),
    logFile: opt("--log", null),
  });
  const stop = async () => {
    await standin.close().catch(() => {});
    pgc.stop();
    process.exit(0);
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  console.log(`ready ${standin.url}`);
}
