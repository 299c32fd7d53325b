import { afterEach, describe, expect, it, vi } from "vitest";

// No route: a submit goes as far as asking for one, which is all these cases need to see.
const { resolveRoute } = vi.hoisted(() => ({ resolveRoute: vi.fn(async () => ({ kind: "none" as const, reason: "No key." })) }));
vi.mock("./wiring", () => ({ appAiServices: { resolveRoute, run: vi.fn() } }));

import { act } from "react";
import { buttonByText, cleanup, fire, flush, key, mouse, render, typeInto } from "../ui/testing/render";
import { CaptureDialog } from "./CaptureDialog";

afterEach(() => {
  cleanup();
  resolveRoute.mockClear();
});

type Dialog = ReturnType<typeof open>;

function open() {
  const onClose = vi.fn();
  const r = render(
    <CaptureDialog vaultPath="/v" notes={{ create: vi.fn() }} onCaptured={vi.fn()} onOpenSettings={vi.fn()} onClose={onClose} />,
  );
  return { r, onClose };
}

const urlField = (d: Dialog) => {
  const url = d.r.container.querySelector<HTMLInputElement>('input[aria-label="URL"]')!;
  typeInto(url, "https://例え.jp");
  return url;
};

const textField = (d: Dialog) => {
  fire(buttonByText(d.r.container, "From text"), mouse("click"));
  const text = d.r.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Text"]')!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(text, "にほんごのメモ");
    text.dispatchEvent(new Event("input", { bubbles: true }));
  });
  return text;
};

describe("CaptureDialog and an input method", () => {
  const places: [string, (d: Dialog) => HTMLElement, string, KeyboardEventInit, "submits" | "closes"][] = [
    ["Enter in the URL field", urlField, "Enter", {}, "submits"],
    ["Ctrl+Enter in the text", textField, "Enter", { ctrlKey: true }, "submits"],
    ["Escape", urlField, "Escape", {}, "closes"],
  ];
  const composing: KeyboardEventInit[] = [{ isComposing: true }, { keyCode: 229 }];

  it.each(places.flatMap(([name, ...rest]) => composing.map((init) => [name, init, ...rest] as const)))(
    "%s during a composition (%j) is left to the input method; once it ends the key works",
    async (_, init, setup, k, mods, outcome) => {
      const d = open();
      const target = setup(d);
      const ev = key(k, { ...mods, ...init });
      fire(target, ev);
      await flush();
      expect(ev.defaultPrevented).toBe(false);
      expect(resolveRoute).not.toHaveBeenCalled();
      expect(d.onClose).not.toHaveBeenCalled();

      fire(target, key(k, mods));
      await flush();
      if (outcome === "submits") {
        expect(resolveRoute).toHaveBeenCalledTimes(1);
        expect(d.r.container.querySelector('[data-testid="ai-route-notice"]')).not.toBeNull();
      } else {
        expect(d.onClose).toHaveBeenCalledTimes(1);
      }
    },
  );
});
