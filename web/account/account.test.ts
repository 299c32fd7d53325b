import { describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { handleDeepLinkUrls, type AuthDeps } from "./auth";
import { credentialStorage } from "./sessionStorage";
import { MERGE_CONSENT_TEXT, NOT_SIGNED_IN, SyncRuns, type SyncStatus } from "./syncRuns";
import { isSyncablePath } from "./syncEngine";

function authDeps(exchange: (code: string) => Promise<unknown>) {
  const alerts: string[] = [];
  const warn = vi.fn();
  const error = vi.fn();
  const deps: AuthDeps = {
    client: { auth: { exchangeCodeForSession: vi.fn(exchange) } } as unknown as SupabaseClient,
    openUrl: vi.fn(),
    alert: (t) => alerts.push(t),
    console: { warn, error },
  };
  return { deps, alerts, warn, error };
}

describe("links of the URL scheme", () => {
  const session = { data: { session: { access_token: "t" } }, error: null };
  it.each([
    ["a code is exchanged, nothing shown", ["tidewright://auth-callback?code=abc"], session, [], ["abc"]],
    ["the description comes before the code", ["tidewright://auth-callback?code=abc&error=denied&error_description=No+way"], session, ["[auth-callback] provider returned error: No way"], []],
    ["the error code when there is no description", ["tidewright://auth-callback?error=access_denied"], session, ["[auth-callback] provider returned error: access_denied"], []],
    ["no query", ["tidewright://auth-callback"], session, ["[auth-callback] no 'code' param in URL: tidewright://auth-callback"], []],
    ["a fragment is not read", ["tidewright://auth-callback#code=abc"], session, ["[auth-callback] no 'code' param in URL: tidewright://auth-callback#code=abc"], []],
    ["a refused exchange", ["tidewright://auth-callback?code=x"], { data: { session: null }, error: { name: "AuthApiError", message: "invalid flow state" } }, ["[exchangeCodeForSession] AuthApiError: invalid flow state"], ["x"]],
    ["an exchange without a session", ["tidewright://auth-callback?code=x"], { data: { session: null }, error: null }, ["[exchangeCodeForSession] no error, but no session returned"], ["x"]],
    ["other schemes are ignored, the rest handled", ["https://example.com/?code=1", "TIDEWRIGHT://auth-callback?code=2", "tidewright://auth-callback?code=3"], session, [], ["3"]],
  ])("%s", async (_name, urls, answer, alerts, codes) => {
    const t = authDeps(async () => answer);
    await handleDeepLinkUrls(urls, t.deps);
    expect(t.alerts).toEqual(alerts);
    expect(vi.mocked(t.deps.client.auth.exchangeCodeForSession).mock.calls.map((c) => c[0])).toEqual(codes);
  });

  it("warns about another host and goes on after a failing link", async () => {
    const t = authDeps(async (code) => {
      if (code === "boom") throw new Error("network");
      return session;
    });
    await handleDeepLinkUrls(["tidewright://other/path", "tidewright://auth-callback?code=boom", "tidewright://auth-callback?code=ok"], t.deps);
    expect(t.warn).toHaveBeenCalledWith("Unhandled deep-link path:", "tidewright://other/path");
    expect(t.error).toHaveBeenCalledWith("Deep-link handler failed", "tidewright://auth-callback?code=boom", expect.any(Error));
    expect(vi.mocked(t.deps.client.auth.exchangeCodeForSession)).toHaveBeenCalledTimes(2);
  });
});

describe("the session's storage in the credential store", () => {
  it("keeps every item in one entry and removes the entry with the last item", async () => {
    let stored: string | null = JSON.stringify({ old: "1" });
    const entry = { read: vi.fn(async () => stored), store: vi.fn(async (v: string) => void (stored = v)), remove: vi.fn(async () => void (stored = null)) };
    const s = credentialStorage(entry);
    expect(await s.getItem("old")).toBe("1");
    await s.setItem("session", '{"a":1}');
    expect(JSON.parse(stored!)).toEqual({ old: "1", session: '{"a":1}' });
    await s.removeItem("old");
    await s.removeItem("session");
    expect(stored).toBeNull();
    expect(entry.read).toHaveBeenCalledTimes(1);
  });

  it("keeps the session in memory when the credential store fails, and never elsewhere", async () => {
    const warn = vi.fn();
    const s = credentialStorage({ read: () => Promise.reject(new Error("locked")), store: () => Promise.reject(new Error("locked")), remove: async () => {} }, warn);
    await s.setItem("k", "v");
    expect(await s.getItem("k")).toBe("v");
    expect(warn).toHaveBeenCalledTimes(1);
  });
});

describe("paths accepted from the backend", () => {
  it.each([
    ["notes/plan.md", true],
    ["a.md", true],
    ["../escape.md", false],
    ["a/../../b.md", false],
    ["/abs.md", false],
    [".tidewright/sync-manifest.md", false],
    ["a//b.md", false],
    ["Plan.MD", false],
    ["dir\\x.md", false],
    [".md", false],
    ["a.md/", false],
  ])("%s → %s", (path, ok) => expect(isSyncablePath(path)).toBe(ok));
});

// ---------------------------------------------------------------- runs

function fakeRuns({ session = true, user = true, atlasNotes = false } = {}) {
  const focus = new Set<() => void>();
  const timers: { fn: () => void; ms: number; repeat: boolean; id: number }[] = [];
  let next = 1;
  const atlasReads: (() => void)[] = [];
  const client = {
    auth: {
      getSession: async () => ({ data: { session: session ? { access_token: "t" } : null } }),
      getUser: async () => (user ? { data: { user: { id: "u1" } }, error: null } : { data: { user: null }, error: new Error("offline") }),
    },
    // The atlas read waits until the test lets it go: a run stays in flight meanwhile.
    from: () => {
      const q = {
        select: () => q,
        eq: () => q,
        is: () => q,
        or: () => q,
        order: () => q,
        limit: () => q,
        maybeSingle: () => new Promise((resolve) => atlasReads.push(() => resolve({ data: { id: "atlas" }, error: null }))),
        then: (res: (v: unknown) => void) => res({ data: atlasNotes ? [{ id: 1 }] : [], error: null }),
      };
      return q;
    },
  } as unknown as SupabaseClient;
  const files = {
    exists: async () => false,
    readDir: async () => [],
    readBytes: async () => new Uint8Array(),
    writeText: vi.fn(async () => {}),
    mkdir: async () => {},
    rename: async () => {},
    remove: async () => {},
  };
  const statuses: SyncStatus[] = [];
  const runs = new SyncRuns({
    client,
    files,
    notes: {} as never,
    deviceLabel: async () => "calm-river",
    vaultHasNotes: async () => true,
    onFocus: (h) => (focus.add(h), () => focus.delete(h)),
    console: { error: vi.fn(), warn: vi.fn() },
    setInterval: ((fn: () => void, ms: number) => (timers.push({ fn, ms, repeat: true, id: next }), next++)) as never,
    clearInterval: ((id: number) => timers.splice(timers.findIndex((t) => t.id === id), 1)) as never,
    setTimeout: ((fn: () => void, ms: number) => (timers.push({ fn, ms, repeat: false, id: next }), next++)) as never,
    clearTimeout: ((id: number) => {
      const i = timers.findIndex((t) => t.id === id);
      if (i >= 0) timers.splice(i, 1);
    }) as never,
  });
  runs.subscribeSyncStatus((s) => statuses.push(s));
  const releaseAtlas = async () => {
    for (let i = 0; i < 50 && atlasReads.length === 0; i++) await new Promise((r) => setTimeout(r, 0));
    atlasReads.shift()?.();
  };
  return { runs, focus, timers, statuses, releaseAtlas, files };
}

describe("sync runs", () => {
  it("a caller for the same vault joins the run in flight; another vault waits and gets its own", async () => {
    const f = fakeRuns();
    const first = f.runs.runSync("/v1");
    const joined = f.runs.runSync("/v1");
    const other = f.runs.runSync("/v2");
    await f.releaseAtlas();
    const [a, b] = await Promise.all([first, joined]);
    expect(a).toBe(b);
    await f.releaseAtlas();
    const c = await other;
    expect(c).not.toBe(a);
    expect(f.files.writeText.mock.calls.map((c) => (c as unknown[])[0])).toEqual(["/v1/.tidewright/sync-manifest.json", "/v2/.tidewright/sync-manifest.json"]);
  });

  it("without a stored session a silent run publishes nothing and a manual one an error", async () => {
    const f = fakeRuns({ session: false });
    expect((await f.runs.runSync("/v", { silent: true })).error).toBe(NOT_SIGNED_IN);
    expect(f.statuses).toEqual([]);
    await f.runs.runSync("/v");
    expect(f.statuses.at(-1)).toMatchObject({ phase: "error", lastError: NOT_SIGNED_IN });
  });

  it("a failed automatic run shows as an error", async () => {
    const f = fakeRuns({ user: false });
    const r = await f.runs.runSync("/v", { silent: true });
    expect(r.error).toBe("Not signed in");
    expect(f.runs.getSyncStatus()).toMatchObject({ phase: "error", lastError: "Not signed in" });
  });

  it("asks before a first sync merges into an account that holds notes", async () => {
    const f = fakeRuns({ atlasNotes: true });
    const run = f.runs.runSync("/v");
    await f.releaseAtlas();
    const r = await run;
    expect(r).toMatchObject({ needsMergeConsent: true, error: MERGE_CONSENT_TEXT });
    expect(f.files.writeText).not.toHaveBeenCalled();
  });

  it("schedules: at once, on focus, every minute, and once 3 s after the last of several saves", async () => {
    const f = fakeRuns({ session: false });
    const spy = vi.spyOn(f.runs, "runSync");
    f.runs.scheduleSyncSoon();
    expect(f.timers).toEqual([]); // no schedule, nothing
    const stop = f.runs.startAutoSync("/v", { onPulled: () => {} });
    expect(spy).toHaveBeenCalledTimes(1);
    expect(f.timers.map((t) => [t.ms, t.repeat])).toEqual([[60000, true]]);
    f.runs.scheduleSyncSoon();
    f.runs.scheduleSyncSoon();
    expect(f.timers.filter((t) => !t.repeat).map((t) => t.ms)).toEqual([3000]);
    const soon = f.timers.find((t) => !t.repeat)!;
    f.timers.splice(f.timers.indexOf(soon), 1);
    soon.fn();
    [...f.focus][0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(spy).toHaveBeenCalledTimes(3);
    stop();
    expect(f.timers).toEqual([]);
    expect(f.focus.size).toBe(0);
  });
});
