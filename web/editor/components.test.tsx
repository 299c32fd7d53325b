import { describe, expect, it, vi } from "vitest";
import { flushPendingEdits } from "../shell/pendingEdits";
import { OrderedSender, SourceModeEditor, sourceModeBanner, withLineEnds } from "./SourceModeEditor";
import { TagsEditor } from "./TagsEditor";
import { act, keyDown, render, setFieldValue } from "./testing/render";

describe("TagsEditor", () => {
  async function setup(tags: string[]) {
    const onChange = vi.fn();
    const r = await render(<TagsEditor tags={tags} onChange={onChange} />);
    const input = r.container.querySelector("input")!;
    const type = (text: string) => act(async () => setFieldValue(input, text));
    const key = async (k: string) => {
      let ev!: KeyboardEvent;
      await act(async () => {
        ev = keyDown(input, k);
      });
      return ev;
    };
    return { r, input, onChange, type, key };
  }

  it("adds on Enter or comma, without typing the comma", async () => {
    const { r, input, onChange, type, key } = await setup(["a"]);
    await type("x");
    const comma = await key(",");
    expect(comma.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenLastCalledWith(["a", "x"]);
    expect(input.value).toBe("");
    await type("  y ");
    await key("Enter");
    expect(onChange).toHaveBeenLastCalledWith(["a", "y"]);
    await r.unmount();
  });

  it("drops duplicates and invalid text silently", async () => {
    const { r, input, onChange, type, key } = await setup(["a"]);
    for (const text of ["a", "b,c", "[x]", 'q"', "it's"]) {
      await type(text);
      await key("Enter");
      expect(input.value).toBe("");
    }
    expect(onChange).not.toHaveBeenCalled();
    await r.unmount();
  });

  it("commits on blur unless the input holds only blanks", async () => {
    const { r, input, onChange, type } = await setup([]);
    expect(input.placeholder).toBe("add tags…");
    await type("   ");
    await act(async () => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe("   ");
    await type("z");
    await act(async () => input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    expect(onChange).toHaveBeenLastCalledWith(["z"]);
    await r.unmount();
  });

  // While an input method composes, Enter picks the candidate and Backspace edits the reading;
  // WebKit reports the key that ends a composition as keyCode 229 after the composition ended.
  it.each([
    ["Enter", { isComposing: true }],
    [",", { isComposing: true }],
    ["Enter", { keyCode: 229 }],
    ["Backspace", { isComposing: true }],
  ])("%s during a composition (%j) is left to the input method", async (k, init) => {
    const { r, input, onChange, type } = await setup(["a"]);
    await type(k === "Backspace" ? "" : "にほ");
    let ev!: KeyboardEvent;
    await act(async () => {
      ev = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
      input.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
    expect(input.value).toBe(k === "Backspace" ? "" : "にほ");
    await r.unmount();
  });

  it("Backspace in the empty input removes the last tag and every other pill like it", async () => {
    const { r, input, onChange, key } = await setup(["a", "b", "a"]);
    expect(input.placeholder).toBe("+");
    const ev = await key("Backspace");
    expect(ev.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenLastCalledWith(["b"]);
    await r.unmount();
  });

  it("each pill's remove button removes that tag", async () => {
    const { r, onChange } = await setup(["a", "b"]);
    const button = r.container.querySelector<HTMLButtonElement>('button[title="Remove b"]')!;
    await act(async () => button.click());
    expect(onChange).toHaveBeenLastCalledWith(["a"]);
    await r.unmount();
  });
});

describe("SourceModeEditor", () => {
  it("names the issues in the banner", () => {
    expect(sourceModeBanner(["footnote", "html"])).toBe(
      "Source mode — this note uses syntax the WYSIWYG editor can't round-trip safely (footnote, html). Edits are written as plain text.",
    );
  });

  it("hands over every change at once and takes a text from outside", async () => {
    const onChange = vi.fn();
    const r = await render(<SourceModeEditor issues={["html"]} content={"---\na: 1\n---\n<div>x</div>\n"} onChange={onChange} />);
    const area = r.container.querySelector("textarea")!;
    expect(area.value).toBe("---\na: 1\n---\n<div>x</div>\n");
    expect(area.getAttribute("spellcheck")).toBe("false");
    await act(async () => setFieldValue(area, "one"));
    await act(async () => setFieldValue(area, "one two"));
    expect(onChange.mock.calls).toEqual([["one"], ["one two"]]);

    // The root echoes what it saved: nothing changes. A pulled text replaces the field.
    await r.rerender(<SourceModeEditor issues={["html"]} content="one" onChange={onChange} />);
    expect(area.value).toBe("one two");
    await r.rerender(<SourceModeEditor issues={["html"]} content="pulled" onChange={onChange} />);
    expect(area.value).toBe("pulled");
    expect(onChange).toHaveBeenCalledTimes(2);
    await r.unmount();
  });

  it("writes a note with carriage-return line feeds back with them, whatever the text area holds", async () => {
    const onChange = vi.fn();
    const note = "Text with a note.[^1]\r\n\r\n[^1]: The footnote.\r\n";
    const r = await render(<SourceModeEditor issues={["footnote"]} content={note} onChange={onChange} />);
    const area = r.container.querySelector("textarea")!;
    await act(async () => setFieldValue(area, `${area.value}More.\nLines.`));
    expect(onChange.mock.calls).toEqual([[`${note}More.\r\nLines.`]]);
    // Its echo leaves the field alone.
    await r.rerender(<SourceModeEditor issues={["footnote"]} content={`${note}More.\r\nLines.`} onChange={onChange} />);
    expect(area.value).toBe("Text with a note.[^1]\n\n[^1]: The footnote.\nMore.\nLines.");
    expect(onChange).toHaveBeenCalledTimes(1);
    await r.unmount();
  });

  it.each([
    ["mixed line ends, one line changed", "a\r\nb\nc\r\nd\n", (t: string) => t.replace("c", "C"), "a\r\nb\nC\r\nd\n"],
    ["mixed line ends, a line added at the end", "a\nb\r\n", (t: string) => `${t}e`, "a\nb\r\ne"],
    ["carriage returns alone, a line added between", "a\rb\rc\r", (t: string) => t.replace("b\n", "b\nx\n"), "a\rb\rx\rc\r"],
    ["mixed line ends, the first line removed", "a\r\nb\nc\n", (t: string) => t.slice(2), "b\nc\n"],
    ["mixed line ends, everything replaced", "a\r\nb\n", () => "x\ny", "x\r\ny"],
  ])("keeps the line ends of the lines left alone: %s", async (_case, note, edit, written) => {
    const onChange = vi.fn();
    const r = await render(<SourceModeEditor issues={["footnote"]} content={note} onChange={onChange} />);
    const area = r.container.querySelector("textarea")!;
    expect(area.value).toBe(note.replace(/\r\n?/g, "\n"));
    await act(async () => setFieldValue(area, edit(area.value)));
    expect(onChange.mock.calls).toEqual([[written]]);
    // A second edit builds on the first, not on the note as it was opened.
    await act(async () => setFieldValue(area, `${area.value}!`));
    expect(onChange.mock.calls[1][0]).toBe(`${written}!`);
    await r.unmount();
  });

  it("writes the text area's text back unchanged where nothing changed", () => {
    for (const note of ["", "a", "a\r\n", "a\rb\nc\r\n", "\n\r\n\r"]) expect(withLineEnds(note, note.replace(/\r\n?/g, "\n"), "\r\n"), JSON.stringify(note)).toBe(note);
  });

  it("with slow saves, writes run one at a time and the last one is the field's text", async () => {
    const order: string[] = [];
    let running = 0;
    const resolvers: (() => void)[] = [];
    const onChange = vi.fn((text: string) => {
      running++;
      expect(running).toBe(1);
      order.push(text);
      return new Promise<void>((res) =>
        resolvers.push(() => {
          running--;
          res();
        }),
      );
    });
    const r = await render(<SourceModeEditor issues={["footnote"]} content="" onChange={onChange} />);
    const area = r.container.querySelector("textarea")!;
    for (const text of ["a", "ab", "abc", "abcd"]) await act(async () => setFieldValue(area, text));
    expect(order).toEqual(["a"]);

    // The root waits for pending edits before it switches notes.
    let flushed = false;
    const flush = flushPendingEdits().then(() => (flushed = true));
    while (resolvers.length) {
      await act(async () => resolvers.shift()!());
    }
    await flush;
    expect(flushed).toBe(true);
    expect(order).toEqual(["a", "abcd"]);
    expect(order.at(-1)).toBe(area.value);
    await r.unmount();
  });
});

describe("OrderedSender", () => {
  it("keeps a failing save from blocking the next", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const sent: string[] = [];
    const sender = new OrderedSender((t) => {
      sent.push(t);
      return t === "a" ? Promise.reject(new Error("disk full")) : Promise.resolve();
    });
    sender.push("a");
    sender.push("b");
    await sender.idle();
    expect(sent).toEqual(["a", "b"]);
    error.mockRestore();
  });
});
