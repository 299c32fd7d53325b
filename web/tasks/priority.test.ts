import { describe, expect, it } from "vitest";
import { EMOJI_PRIORITY, PRIORITY_EMOJI, PRIORITY_ORDER, PRIORITY_WEIGHT, parsePriority, setPriority, type Priority } from "./priority";

const [HIGHEST, HIGH, MEDIUM, LOW, LOWEST] = ["\u{1F53A}", "\u23EB", "\u{1F53C}", "\u{1F53D}", "\u23EC"];

describe("priority emojis", () => {
  it("are the single code points of the file format, walked highest to lowest", () => {
    expect(PRIORITY_EMOJI).toEqual({ highest: HIGHEST, high: HIGH, medium: MEDIUM, low: LOW, lowest: LOWEST });
    expect([...EMOJI_PRIORITY]).toEqual([
      [HIGHEST, "highest"],
      [HIGH, "high"],
      [MEDIUM, "medium"],
      [LOW, "low"],
      [LOWEST, "lowest"],
    ]);
    for (const e of EMOJI_PRIORITY.keys()) expect([...e]).toHaveLength(1);
  });

  it("rank in menu order, highest first", () => {
    const byWeight = [...PRIORITY_ORDER].sort((a, b) => PRIORITY_WEIGHT[b] - PRIORITY_WEIGHT[a]);
    expect(byWeight).toEqual(PRIORITY_ORDER);
  });
});

describe("parsePriority", () => {
  it.each<[string, string, Priority, string]>([
    ["no emoji: untouched, not collapsed", "plain  text ", "normal", "plain  text "],
    ["empty", "", "normal", ""],
    ["emoji first", `${HIGH} Call the bank`, "high", "Call the bank"],
    ["emoji inside, runs of blanks collapse", `fix  ${MEDIUM}  the   sink`, "medium", "fix the sink"],
    ["several emojis: the highest wins, the other stays", `${HIGH} call ${HIGHEST} mom`, "highest", `${HIGH} call mom`],
    ["a second copy of the winner stays", `${LOW} a ${LOW} b`, "low", `a ${LOW} b`],
    ["low beats lowest", `${LOWEST} x ${LOW}`, "low", `${LOWEST} x`],
    ["tabs and unusual spaces collapse", `\u00A0${LOWEST}\tdo\u3000it\u2028`, "lowest", "do it"],
    ["only the emoji", HIGHEST, "highest", ""],
    ["variation selector stays in the text", `${HIGH}\uFE0F ship it`, "high", "\uFE0F ship it"],
  ])("%s", (_name, text, priority, rest) => {
    expect(parsePriority(text)).toEqual({ priority, text: rest });
  });
});

describe("setPriority", () => {
  it.each<[string, string, Priority, string]>([
    ["normal removes every emoji and collapses", `${MEDIUM} buy  milk ${MEDIUM}`, "normal", "buy milk"],
    ["adds the emoji and one blank", "buy milk", "lowest", `${LOWEST} buy milk`],
    ["empty text keeps the blank after the emoji", "", "high", `${HIGH} `],
    ["empty text stays empty as normal", "", "normal", ""],
    ["moves an inner emoji to the front", `call ${HIGH} mom`, "high", `${HIGH} call mom`],
    ["replaces several emojis with one", `${HIGHEST} a ${LOW} b ${LOWEST}`, "medium", `${MEDIUM} a b`],
    ["trims both ends", "  spaced out\t", "highest", `${HIGHEST} spaced out`],
  ])("%s", (_name, text, priority, out) => {
    expect(setPriority(text, priority)).toBe(out);
  });

  it("round-trips through parsePriority for every priority", () => {
    for (const p of PRIORITY_ORDER) {
      expect(parsePriority(setPriority(`${LOW} water  the plants`, p))).toEqual({ priority: p, text: "water the plants" });
    }
  });
});
