import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/fs", async () => (await import("./testing/memoryFs")).fsModule);

import { noteExtractors } from "../noteFacts";
import { digestPart } from "./loadWorkers";
import { digestNote } from "./noteDigest";
import { decodeNote } from "./noteText";
import { encodePartFrames, PartFrames, UNREADABLE } from "./partFrames";
import { memoryFs } from "./testing/memoryFs";

const V = "/home/ann/Vault";
const utf8 = new TextEncoder();

/** The stream cut into pieces at the given places. */
function cut(bytes: Uint8Array, at: number[]): Uint8Array[] {
  const ends = [...at.filter((n) => n > 0 && n < bytes.length).sort((a, b) => a - b), bytes.length];
  let from = 0;
  return ends.map((end) => bytes.slice(from, (from = end)));
}

/** Every way of cutting the stream that matters: whole, byte by byte, in two at each place, in pieces of 2 to 7. */
function cuttings(bytes: Uint8Array): [string, Uint8Array[]][] {
  const out: [string, Uint8Array[]][] = [["whole", [bytes]], ["byte by byte", cut(bytes, [...bytes.keys()])]];
  for (let i = 1; i < bytes.length; i++) out.push([`in two at ${i}`, cut(bytes, [i])]);
  for (let n = 2; n <= 7; n++) out.push([`pieces of ${n}`, cut(bytes, [...bytes.keys()].filter((i) => i % n === 0))]);
  return out;
}

describe("PartFrames", () => {
  it("gives each file's bytes or digest record, or null, however the stream is cut", () => {
    const files = [
      utf8.encode("a"),
      new Uint8Array(0),
      null,
      { digest: utf8.encode("record") },
      utf8.encode("ü日🙂"),
      { digest: new Uint8Array(0) },
      new Uint8Array(300).fill(7),
      null,
      { digest: new Uint8Array(90).fill(3) },
      new Uint8Array(0),
    ];
    const stream = encodePartFrames(files);
    for (const [how, chunks] of cuttings(stream)) {
      const got: unknown[] = [];
      const frames = new PartFrames((b, digested) => got.push(b && (digested ? { digest: [...b] } : [...b])));
      for (const c of chunks) frames.push(c);
      frames.end();
      expect(got, how).toEqual(files.map((f) => f && ("digest" in f ? { digest: [...f.digest] } : [...f])));
    }
  });

  it("refuses a stream that ends inside a frame", () => {
    const stream = encodePartFrames([utf8.encode("hello")]);
    for (const length of [1, 3, 4, 6, 8]) {
      const frames = new PartFrames(() => {});
      frames.push(stream.subarray(0, length));
      expect(() => frames.end(), `${length} bytes`).toThrow("Failed to receive the answer: it ended early");
    }
    const mark = new Uint8Array(4);
    new DataView(mark.buffer).setUint32(0, UNREADABLE, true);
    const got: unknown[] = [];
    new PartFrames((b) => got.push(b)).push(mark);
    expect(got).toEqual([null]);
    // A digest's mark must be followed by its length and record.
    const digested = encodePartFrames([{ digest: utf8.encode("r") }]);
    for (const length of [4, 6, 8]) {
      const frames = new PartFrames(() => {});
      frames.push(digested.subarray(0, length));
      expect(() => frames.end(), `${length} bytes`).toThrow("it ended early");
    }
    expect(() => new PartFrames(() => {}).push(Uint8Array.from([...digested.subarray(0, 4), ...mark]))).toThrow("a digest without a length");
  });
});

describe("digestPart over the part's frames", () => {
  beforeEach(() => memoryFs.reset());

  const text = (s: string) => utf8.encode(s);
  // The listing is a plan made before the read: the frames say what the read found.
  const cases: { what: string; listed: [string | null, number][]; read: (Uint8Array | null)[]; error?: string }[] = [
    { what: "an empty part", listed: [], read: [] },
    { what: "files as listed", listed: [["a.md", 5], [null, 3], ["b.md", 0]], read: [text("# A\nx"), text("png"), text("")] },
    { what: "a file grown since the listing", listed: [["a.md", 2], ["b.md", 4]], read: [text("# Grown a lot\n\nwith [[b]]"), text("# B\n")] },
    { what: "a file shrunk since the listing", listed: [["a.md", 400], ["b.md", 4]], read: [text("x"), text("# B\n")] },
    { what: "a file gone or unreadable", listed: [["a.md", 4], ["gone.md", 9], ["c.md", 4]], read: [text("# A\n"), null, text("# C\n")] },
    { what: "unicode and undecodable bytes", listed: [["ü.md", 30], ["bad.md", 3]], read: [text("# Ünïcødé 日本語 🙂\n\n[[ß]]"), new Uint8Array([0xff, 0xc3, 0x28])] },
    { what: "fewer frames than files", listed: [["a.md", 4], ["b.md", 4]], read: [text("# A\n")], error: "it ended early" },
    { what: "more frames than files", listed: [["a.md", 4]], read: [text("# A\n"), text("# B\n")], error: "it is longer than listed" },
  ];

  it.each(cases)("$what", async ({ listed, read, error }) => {
    const stream = encodePartFrames(read);
    const expected = listed
      .map(([name], i) => (name !== null && read[i] ? [`${V}/${name}`, digestNote(V, `${V}/${name}`, decodeNote(read[i]!).text, noteExtractors).hash] : null))
      .filter((x) => x !== null);
    for (const [how, chunks] of cuttings(stream).filter((_, i) => i < 12 || i % 7 === 0)) {
      const key = memoryFs.holdPart(chunks);
      const job = { vaultPath: V, key, files: listed.map(([name, size]) => [name === null ? null : `${V}/${name}`, size] as [string | null, number]) };
      const result = digestPart(job, noteExtractors);
      if (error) {
        await expect(result, how).rejects.toThrow(`Failed to receive the answer: ${error}`);
        continue;
      }
      const { notes } = await result;
      expect(
        notes.map((n) => [n.path, n.hash]),
        how,
      ).toEqual(expected);
    }
  });
});
