// The Messages API's streamed answer, event by event, as the real service writes it
// ("event:" line, "data:" line with one JSON object, blank line).

/** One server-sent event. `eol` is the line end ("\n" as the service writes; "\r\n" to test). */
export function sseEvent(type, data, eol = "\n") {
  return `event: ${type}${eol}data: ${JSON.stringify(data)}${eol}${eol}`;
}

/**
 * The events of an answer made of `pieces` of text. Options: `error` (an error event after the
 * first piece), `noStop` (the stream ends before `message_stop`), `model`.
 */
export function answerEvents(pieces, { error = null, noStop = false, model = "claude-haiku-4-5-20251001", eol = "\n" } = {}) {
  const ev = (type, data) => sseEvent(type, data, eol);
  const out = [
    ev("message_start", {
      type: "message_start",
      message: {
        id: "msg_standin",
        type: "message",
        role: "assistant",
        model,
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage: { input_tokens: 25, output_tokens: 1 },
      },
    }),
  ];
  if (pieces.length > 0) out.push(ev("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }));
  out.push(ev("ping", { type: "ping" }));
  pieces.forEach((text, i) => {
    out.push(ev("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } }));
    if (i === 0 && error) out.push(ev("error", { type: "error", error }));
  });
  if (pieces.length > 0) out.push(ev("content_block_stop", { type: "content_block_stop", index: 0 }));
  out.push(ev("message_delta", { type: "message_delta", delta: { stop_reason: "end_turn", stop_sequence: null }, usage: { output_tokens: 15 } }));
  if (!noStop) out.push(ev("message_stop", { type: "message_stop" }));
  return out;
}
