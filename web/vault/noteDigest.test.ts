import { describe, expect, it } from "vitest";
import { textHash } from "./noteDigest";

describe("textHash", () => {
  it("tells apart texts that differ only in a last unit, a zero unit or the order of units", () => {
    const texts = ["", "\0", "\0\0", "a", "a\0", "\0a", "ab", "ba", "abc", "ab\0", "abcd", "abdc", "🌊", "\ud83c", "x".repeat(1000), "x".repeat(1001)];
    const hashes = texts.map(textHash);
    expect(new Set(hashes).size).toBe(texts.length);
    for (const h of hashes) expect(Number.isSafeInteger(h) && h >= 0).toBe(true);
  });
});
