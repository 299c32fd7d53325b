import { describe, expect, it } from "vitest";
import { checkedTaskLine, parseTaskLine, splitNoteLines, joinNoteLines, taskLineWithText } from "./taskLine";

describe("task line pattern", () => {
  it.each<[string, string, ReturnType<typeof parseTaskLine>]>([
    ["open task", "- [ ] buy milk", { indent: "", marker: "-", state: " ", text: "buy milk", checked: false }],
    ["bare box with a blank: empty text", "- [ ] ", { indent: "", marker: "-", state: " ", text: "", checked: false }],
    ["indented with a tab, plus marker, capital X", "\t+ [X] done", { indent: "\t", marker: "+", state: "X", text: "done", checked: true }],
    ["deep indent, star marker", "      * [x] sub", { indent: "      ", marker: "*", state: "x", text: "sub", checked: true }],
    ["separators dropped, inner and trailing blanks kept", "-\t[ ]\t  two  words  ", { indent: "", marker: "-", state: " ", text: "two  words  ", checked: false }],
    ["brackets in the text", "- [ ] see [x] and [ ]", { indent: "", marker: "-", state: " ", text: "see [x] and [ ]", checked: false }],
    ["several emojis", "- [ ] \u23EB a \u{1F53A} b", { indent: "", marker: "-", state: " ", text: "\u23EB a \u{1F53A} b", checked: false }],
    ["no blank after the box", "- [ ]", null],
    ["no blank before the box", "-[ ] x", null],
    ["numbered item", "1. [ ] x", null],
    ["quoted item", "> - [ ] x", null],
    ["other box characters", "- [-] x", null],
    ["blank inside the box", "- [ x] x", null],
    ["v in the box", "- [v] x", null],
    ["carriage return left on the line", "- [ ] x\r", null],
    ["line separator inside", "- [ ] a\u2028b", null],
  ])("%s", (_name, line, expected) => {
    expect(parseTaskLine(line)).toEqual(expected);
  });
});

describe("note lines", () => {
  it.each([
    ["LF", "a\n- [ ] b\n"],
    ["CR LF", "a\r\n- [ ] b\r\n"],
    ["mixed, no final line end", "a\r\nb\nc"],
    ["lone CR stays inside its line", "a\rb\n"],
  ])("split and join give back every byte (%s)", (_name, text) => {
    expect(joinNoteLines(splitNoteLines(text))).toBe(text);
  });

  it("a CR LF line is tested without its CR", () => {
    const lines = splitNoteLines("# T\r\n- [ ] call\r\n");
    expect(lines[1]).toEqual({ line: "- [ ] call", cr: "\r" });
    expect(parseTaskLine(lines[1].line)?.text).toBe("call");
  });
});

describe("line edits", () => {
  it.each<[string, string, boolean, string]>([
    ["tick", "- [ ] a", true, "- [x] a"],
    ["untick", "  * [x] a", false, "  * [ ] a"],
    ["capital X becomes x", "- [X] done", true, "- [x] done"],
    ["only the task's own box", "- [ ] see [ ] there", true, "- [x] see [ ] there"],
    ["separators kept", "-\t[ ]\t\ta", true, "-\t[x]\t\ta"],
  ])("checkedTaskLine: %s", (_name, raw, checked, out) => {
    expect(checkedTaskLine(raw, checked)).toBe(out);
  });

  it.each<[string, string, string, string]>([
    ["separators become one blank, state kept", "  * [X]   old", "new", "  * [X] new"],
    ["text written untrimmed", "- [ ] a", " b  ", "- [ ]  b  "],
    ["empty text", "\t+ [x] a", "", "\t+ [x] "],
  ])("taskLineWithText: %s", (_name, raw, text, out) => {
    expect(taskLineWithText(raw, text)).toBe(out);
  });

  it("refuse a line that is no task", () => {
    expect(checkedTaskLine("plain", true)).toBeNull();
    expect(taskLineWithText("- [ ]", "x")).toBeNull();
  });
});
