import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encodeVaultAnswer, installMemoryBridge, MemoryFs } from "../vault/testing/memoryFs";
import { PartFrames } from "../vault/partFrames";
import { readTextFileBytes, readVault, readVaultInParts, vaultPartStream, type PartedEntry, type VaultEntry } from "./fs";

const V = "/home/ann/Vault";

/** Each entry by its path: "dir", its bytes as text, or "-" for a file without bytes. */
function flat(entries: VaultEntry[], prefix = ""): Record<string, string> {
  const out: Record<string, string> = {};
  for (const e of entries) {
    const path = prefix + e.name;
    if (e.children) Object.assign(out, { [path]: "dir" }, flat(e.children, path + "/"));
    else out[path] = e.bytes ? [...e.bytes].join(",") : "-";
  }
  return out;
}

const bytesOf = (s: string) => [...new TextEncoder().encode(s)].join(",");

describe("readVault", () => {
  let fs: MemoryFs;
  beforeEach(() => {
    fs = new MemoryFs();
    installMemoryBridge(fs);
  });

  it("takes the shell's one answer apart: names in UTF-8, each note's exact bytes in listing order", async () => {
    fs.addFile(`${V}/Über.md`, "ü");
    fs.addFile(`${V}/a/b/🌊.md`, "wave");
    fs.addFile(`${V}/a/raw.md`, new Uint8Array([0xff, 0x00, 0xc3]));
    fs.addFile(`${V}/a/pic.png`, "png");
    fs.addDir(`${V}/empty`);
    const all = flat(await readVault(V, { texts: true }));
    expect(all).toEqual({
      "Über.md": bytesOf("ü"),
      a: "dir",
      "a/b": "dir",
      "a/b/🌊.md": bytesOf("wave"),
      "a/raw.md": "255,0,195",
      "a/pic.png": "-",
      empty: "dir",
    });
    const names = flat(await readVault(V));
    expect(Object.values(names).filter((v) => v !== "dir" && v !== "-")).toEqual([]);
    await expect(readVault(`${V}/missing`)).rejects.toThrow("No such file or directory");
  });
});

describe("answers fetched from the shell", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });

  function bridgeAnswering(answer: unknown) {
    (window as any).webkit = { messageHandlers: { tidewright: { postMessage: async () => answer } } };
  }

  const KEY = "0123456789abcdef0123456789abcdef";

  it("fetches a large answer once by its key and refuses what did not arrive", async () => {
    const big = new Uint8Array([1, 2, 3, 250]);
    const fetched: string[] = [];
    globalThis.fetch = vi.fn(async (url: string | URL | Request) => {
      fetched.push(String(url));
      return String(url).endsWith(`/${KEY}`) ? new Response(big) : new Response("not found", { status: 404 });
    }) as typeof fetch;

    bridgeAnswering({ $fetch: KEY });
    expect([...(await readTextFileBytes("/x"))]).toEqual([...big]);
    expect(fetched).toEqual([`/.reply/${KEY}`]);

    bridgeAnswering({ $fetch: "d".repeat(32) });
    await expect(readTextFileBytes("/x")).rejects.toThrow("Failed to receive the answer: 404");

    // Only a whole key of hex digits is ever put into the address.
    for (const odd of [{ $fetch: "../index.html" }, { $fetch: "dead" }, { $fetch: KEY, other: 1 }]) {
      bridgeAnswering(odd);
      await expect(readTextFileBytes("/x")).rejects.toThrow("Unexpected byte data");
    }
    expect(fetched).toHaveLength(2);

    // Small answers still arrive inline.
    bridgeAnswering({ $bytes: btoa("hi") });
    expect(new TextDecoder().decode(await readTextFileBytes("/x"))).toBe("hi");
  });
});

describe("readVault while the answer is arriving", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });
  const KEY = "fedcba9876543210fedcba9876543210";

  /** The shell holds `answer`; the page's fetch gets it in pieces of `size` bytes, `cut` of them lost. */
  function holding(answer: Uint8Array, size: number, cut = 0) {
    (window as any).webkit = { messageHandlers: { tidewright: { postMessage: async () => ({ $fetch: KEY }) } } };
    globalThis.fetch = (async () => {
      let at = 0;
      const end = answer.length - cut;
      return new Response(
        new ReadableStream<Uint8Array>({
          pull(c) {
            if (at >= end) return c.close();
            c.enqueue(answer.slice(at, Math.min(end, at + size)));
            at += size;
          },
        }),
      );
    }) as typeof fetch;
  }

  it("hands each file over as soon as its last byte is in, in listing order, whatever the pieces", async () => {
    const fs = new MemoryFs();
    fs.addFile(`${V}/a.md`, "first");
    fs.addFile(`${V}/sub/b.md`, "ü".repeat(40));
    fs.addFile(`${V}/sub/empty.md`, "");
    fs.addFile(`${V}/c.md`, "last");
    const answer = encodeVaultAnswer(await fs.readVault(V, { texts: true }));
    for (const size of [1, 3, 7, 64, answer.length]) {
      holding(answer, size);
      const seen: string[] = [];
      const entries = await readVault(V, { texts: true }, (names, bytes) => seen.push(`${names.join("/")}=${bytes.length}`));
      expect(seen, `pieces of ${size}`).toEqual(["a.md=5", "sub/b.md=80", "sub/empty.md=0", "c.md=4"]);
      expect(flat(entries)["sub/b.md"]).toBe(bytesOf("ü".repeat(40)));
    }
    holding(answer, 5, 3);
    await expect(readVault(V, { texts: true })).rejects.toThrow("Failed to receive the answer: it ended early");
  });
});


describe("readVaultInParts", () => {
  const realFetch = globalThis.fetch;
  afterEach(() => {
    globalThis.fetch = realFetch;
  });

  it("gives each note's exact bytes, in its part at its place, as the one answer does", async () => {
    const fs = new MemoryFs();
    fs.addFile(`${V}/a.md`, "first");
    fs.addFile(`${V}/sub/b.md`, "ü".repeat(400));
    fs.addFile(`${V}/sub/empty.md`, "");
    fs.addFile(`${V}/sub/raw.md`, new Uint8Array([0xff, 0x00, 0xc3]));
    fs.addFile(`${V}/pic.png`, "png");
    for (let i = 0; i < 9; i++) fs.addFile(`${V}/n/${i}.md`, `note ${i} `.repeat(20 + i));
    const whole = flat(await fs.readVault(V, { texts: true }));
    for (const count of [1, 2, 5]) {
      const head = { $fetch: "a".repeat(32) };
      (window as any).webkit = {
        messageHandlers: {
          tidewright: {
            postMessage: async ({ args }: { args: { path: string; options: { parts: number; deflate?: boolean } } }) => {
              deflating = args.options.deflate === true;
              const answer = await fs.readVaultInParts(args.path, args.options.parts);
              const json = new TextEncoder().encode(JSON.stringify(answer));
              const out = new Uint8Array(4 + json.length);
              new DataView(out.buffer).setUint32(0, json.length, true);
              out.set(json, 4);
              held = out;
              return head;
            },
          },
        },
      };
      let held: Uint8Array = new Uint8Array();
      let deflating = false;
      // The head comes whole, each part as the shell's stream, deflated when asked.
      globalThis.fetch = (async (url: string) => {
        if (url.endsWith(head.$fetch)) return new Response(held as Uint8Array<ArrayBuffer>);
        const part = await fs.vaultPartStream(url.slice(url.lastIndexOf("/") + 1));
        return new Response(deflating ? (part as ReadableStream<BufferSource>).pipeThrough(new CompressionStream("deflate-raw")) : part);
      }) as typeof fetch;
      const { listing, parts, deflated } = await readVaultInParts(V, count);
      expect(deflated).toBe(deflating);
      expect(parts).toHaveLength(count);
      // Each part: its files' frames, in order.
      const bytes = await Promise.all(
        parts.map(async (key) => {
          const files: (number[] | null)[] = [];
          const frames = new PartFrames((b) => files.push(b && [...b]));
          frames.push(new Uint8Array(await new Response(await vaultPartStream(key, deflated)).arrayBuffer()));
          frames.end();
          return files;
        }),
      );
      const at = parts.map(() => 0);
      const got: Record<string, string> = {};
      const walk = (list: PartedEntry[], prefix: string) => {
        for (const e of list) {
          const path = prefix + e.name;
          if (e.children) {
            got[path] = "dir";
            walk(e.children, path + "/");
          } else if (e.size === undefined) got[path] = "-";
          else {
            got[path] = bytes[e.part!][at[e.part!]++]!.join(",");
          }
        }
      };
      walk(listing, "");
      expect(got, `${count} parts`).toEqual(whole);
      expect(at).toEqual(bytes.map((b) => b.length));
    }
  });
});
