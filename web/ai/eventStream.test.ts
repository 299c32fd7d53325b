import { describe, expect, it } from "vitest";
import { answerEvents, sseEvent } from "../../tests/standins/messagesStream.mjs";
import { AiEventStreamReader } from "./eventStream";

const enc = new TextEncoder();

/** Feeds the text split at the given byte offsets; returns the pieces and the outcome. */
function read(text: string, cuts: number[] = []) {
  const bytes = enc.encode(text);
  const pieces: string[] = [];
  const reader = new AiEventStreamReader((p) => pieces.push(p));
  let at = 0;
  for (const cut of [...cuts, bytes.length]) {
    reader.push(bytes.subarray(at, cut));
    at = cut;
  }
  try {
    return { pieces, answer: reader.finish(), error: null };
  } catch (err) {
    return { pieces, answer: null, error: (err as Error).message };
  }
}

const answer = (pieces: string[], options = {}) => answerEvents(pieces, options).join("");

describe("AI proxy event stream", () => {
  it.each([
    ["LF line ends", answer(["Hel", "lo"]), [], ["Hel", "lo"]],
    ["CRLF line ends", answer(["Hel", "lo"], { eol: "\r\n" }), [], ["Hel", "lo"]],
    ["CR line ends", answer(["Hel", "lo"], { eol: "\r" }), [], ["Hel", "lo"]],
    ["data lines without event lines, with comments and ids", ": hi\nid: 1\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\ndata: {\"type\":\"message_stop\"}\n\n", [], ["x"]],
    ["[DONE], empty data, bad JSON and other events are skipped", answer(["a"]).replace("event: ping", "data: [DONE]\n\ndata:\n\ndata: {oops\n\nevent: ping"), [], ["a"]],
  ])("%s", (_, text, cuts, pieces) => {
    expect(read(text, cuts)).toEqual({ pieces, answer: pieces.join(""), error: null });
  });

  it("text split inside a multi-byte character, inside CRLF and inside the blank line arrives whole", () => {
    const text = answer(["naïve ", "café 😀"], { eol: "\r\n" });
    const bytes = enc.encode(text);
    // Every cut position: the outcome never depends on where the chunks end.
    for (let cut = 1; cut < bytes.length; cut += 7) {
      expect(read(text, [cut, Math.min(bytes.length, cut + 3)]).answer).toBe("naïve café 😀");
    }
    const emoji = text.indexOf("😀");
    const emojiByte = enc.encode(text.slice(0, emoji)).length;
    expect(read(text, [emojiByte + 1, emojiByte + 2]).answer).toBe("naïve café 😀");
  });

  it.each([
    ["an error event", answer(["partial "], { error: { type: "overloaded_error", message: "Overloaded" } }), "Overloaded"],
    ["no message_stop", answer(["partial"], { noStop: true }), "The answer stream ended before the answer was complete."],
    ["a last message_stop without its blank line", answer(["x"]).replace(/\n\n$/, "\n"), "The answer stream ended before the answer was complete."],
    ["no text at all", answer([]), "Claude returned no text content"],
    ["only white space", answer([" \n "]), "Claude returned no text content"],
    ["an empty body", "", "The answer stream ended before the answer was complete."],
  ])("%s is an error, not an answer", (_, text, message) => {
    expect(read(text).error).toBe(message);
  });

  it("text after message_stop is ignored", () => {
    const text = answer(["a"]) + sseEvent("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "b" } });
    expect(read(text).answer).toBe("a");
  });
});
