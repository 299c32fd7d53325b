import { beforeEach, describe, expect, it, vi } from "vitest";

// A stand-in for the shell's HTTP plugin, driven through the mocked `invoke`.
type Call = { key: string; args: Record<string, any> };
const calls: Call[] = [];
let handlers: Record<string, (args: Record<string, any>) => Promise<unknown>> = {};

vi.mock("./invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./invoke")>()),
  invoke: (key: string, args: Record<string, any> = {}) => {
    calls.push({ key, args });
    const command = key.split("|")[1];
    const h = handlers[command];
    return h ? h(args) : Promise.resolve(null);
  },
}));

import { nativeFetch } from "./http";

const enc = new TextEncoder();
const piece = (text: string, end = false) => Uint8Array.from([...enc.encode(text), end ? 1 : 0]);
const END = Uint8Array.from([1]);

function deferred<T>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const head = (over: Partial<{ status: number; statusText: string; headers: [string, string][]; url: string }> = {}) => ({
  status: 200,
  statusText: "OK",
  headers: [["content-type", "text/plain"]] as [string, string][],
  url: "https://example.com/final",
  rid: 7,
  ...over,
});

/** Serves `pieces` one read at a time. */
function serve(pieces: Uint8Array[], h = head()) {
  handlers = {
    fetch: async () => 3,
    fetch_send: async () => h,
    fetch_read_body: async () => pieces.shift() ?? END,
  };
}

const commands = () => calls.map((c) => c.key.split("|")[1]);

beforeEach(() => {
  calls.length = 0;
  handlers = {};
});

describe("nativeFetch", () => {
  it("sends the request as the shell expects it and streams the answer", async () => {
    const b64 = (bytes: Uint8Array) => ({ $bytes: btoa(String.fromCharCode(...bytes)) });
    serve([b64(piece("Hello, ")) as any, piece("world"), END], head({ headers: [["content-type", "text/plain"], ["x-a", "1"]] }));
    const res = await nativeFetch("https://example.com/start", {
      method: "post",
      headers: { "User-Agent": "Mozilla/5.0 Tidewright/0.1", "x-api-key": "sk-1" },
      body: "payload ✓",
    });
    const fetchCall = calls[0];
    expect(fetchCall.key).toBe("plugin:http|fetch");
    const cfg = fetchCall.args.clientConfig;
    expect(cfg.method).toBe("POST");
    expect(cfg.url).toBe("https://example.com/start");
    expect(Object.fromEntries(cfg.headers)).toEqual({
      "user-agent": "Mozilla/5.0 Tidewright/0.1",
      "x-api-key": "sk-1",
      "content-type": "text/plain;charset=UTF-8",
    });
    expect(new TextDecoder().decode(Uint8Array.from(atob(cfg.data), (c) => c.charCodeAt(0)))).toBe("payload ✓");
    expect(calls[1]).toEqual({ key: "plugin:http|fetch_send", args: { rid: 3 } });

    expect(res.status).toBe(200);
    expect(res.statusText).toBe("OK");
    expect(res.url).toBe("https://example.com/final");
    expect(res.headers.get("x-a")).toBe("1");
    expect(await res.text()).toBe("Hello, world");
    expect(calls.filter((c) => c.key.endsWith("fetch_read_body")).every((c) => c.args.rid === 7)).toBe(true);
    expect(commands()).not.toContain("fetch_cancel_body");
  });

  it("accepts a Request, binary bodies and a final piece that carries data", async () => {
    serve([piece("all at once", true)]);
    const req = new Request("https://example.com/r", { method: "PUT", body: new Uint8Array([0, 255, 1]) });
    const res = await nativeFetch(req);
    const cfg = calls[0].args.clientConfig;
    expect(cfg.method).toBe("PUT");
    expect(cfg.data).toBe(btoa(String.fromCharCode(0, 255, 1)));
    expect(cfg.headers).toEqual([]);
    expect(await res.text()).toBe("all at once");
    expect(commands().filter((c) => c === "fetch_read_body")).toHaveLength(1);
  });

  it("hands the body over piece by piece as the shell delivers it", async () => {
    const second = deferred<Uint8Array>();
    const reads = [Promise.resolve(piece("first")), second.promise, Promise.resolve(END)];
    handlers = { fetch: async () => 1, fetch_send: async () => head(), fetch_read_body: () => reads.shift()! };
    const res = await nativeFetch("https://example.com/");
    const reader = res.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("first");
    const next = reader.read();
    second.resolve(piece("second"));
    expect(new TextDecoder().decode((await next).value)).toBe("second");
    expect((await reader.read()).done).toBe(true);
  });

  it("rejects at once when the signal is already aborted, without calling the shell", async () => {
    const ctl = new AbortController();
    ctl.abort();
    await expect(nativeFetch("https://example.com/", { signal: ctl.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(calls).toHaveLength(0);
  });

  it("cancels the native request when aborted while waiting for the response", async () => {
    const send = deferred<unknown>();
    handlers = { fetch: async () => 11, fetch_send: () => send.promise };
    const ctl = new AbortController();
    const pending = nativeFetch("https://example.com/", { signal: ctl.signal });
    await vi.waitFor(() => expect(commands()).toContain("fetch_send"));
    ctl.abort();
    const err = await pending.catch((e) => e);
    expect(err).toBeInstanceOf(DOMException);
    expect(err.name).toBe("AbortError");
    expect(calls.find((c) => c.key.endsWith("|fetch_cancel"))?.args).toEqual({ rid: 11 });
    send.reject("Request canceled"); // the shell's late answer changes nothing
  });

  it("cancels the body when aborted mid-stream", async () => {
    const never = deferred<Uint8Array>();
    const reads = [Promise.resolve(piece("partial")), never.promise];
    handlers = { fetch: async () => 1, fetch_send: async () => head(), fetch_read_body: () => reads.shift()! };
    const ctl = new AbortController();
    const res = await nativeFetch("https://example.com/", { signal: ctl.signal });
    const reader = res.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe("partial");
    const next = reader.read();
    await vi.waitFor(() => expect(commands().filter((c) => c === "fetch_read_body")).toHaveLength(2));
    ctl.abort();
    await expect(next).rejects.toMatchObject({ name: "AbortError" });
    expect(calls.filter((c) => c.key.endsWith("fetch_cancel_body")).map((c) => c.args)).toEqual([{ rid: 7 }]);
    never.reject("Request canceled");
  });

  it("cancels the body when the reader gives up on it", async () => {
    serve([piece("a"), piece("b")]);
    const res = await nativeFetch("https://example.com/");
    const reader = res.body!.getReader();
    await reader.read();
    await reader.cancel();
    expect(calls.filter((c) => c.key.endsWith("fetch_cancel_body")).map((c) => c.args)).toEqual([{ rid: 7 }]);
  });

  it("fails the body with the shell's text when a read fails, and releases it", async () => {
    handlers = {
      fetch: async () => 1,
      fetch_send: async () => head(),
      fetch_read_body: () => Promise.reject(new Error("error reading the response body: connection reset")),
    };
    const res = await nativeFetch("https://example.com/");
    await expect(res.text()).rejects.toThrow("connection reset");
    expect(commands()).toContain("fetch_cancel_body");
  });

  it("passes refusals of the shell through unchanged", async () => {
    handlers = { fetch: () => Promise.reject("scheme ftp not supported") };
    await expect(nativeFetch("ftp://example.com/")).rejects.toBe("scheme ftp not supported");
  });

  it("gives responses without a body a null body and releases the native one", async () => {
    serve([], head({ status: 204, statusText: "No Content" }));
    const res = await nativeFetch("https://example.com/", { method: "DELETE" });
    expect(res.status).toBe(204);
    expect(res.body).toBeNull();
    expect(commands()).toContain("fetch_cancel_body");
    expect(commands()).not.toContain("fetch_read_body");
  });

  it("asks for redirects to be handed back when the caller wants them by hand", async () => {
    serve([END], head({ status: 302, statusText: "Found", headers: [["location", "/next"]] }));
    const res = await nativeFetch("https://example.com/", { redirect: "manual" });
    expect(calls[0].args.clientConfig.maxRedirections).toBe(0);
    expect(res.status).toBe(302);
    expect(res.headers.get("location")).toBe("/next");
  });
});
