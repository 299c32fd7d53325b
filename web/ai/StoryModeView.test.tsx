import { afterEach, describe, expect, it, vi } from "vitest";

// No route: asking goes as far as looking for one, which is all these cases need to see.
const { resolveRoute } = vi.hoisted(() => ({ resolveRoute: vi.fn(async () => ({ kind: "none" as const, reason: "No key." })) }));
vi.mock("./wiring", () => ({ appAiServices: { resolveRoute, run: vi.fn() } }));

import { act } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { cleanup, fire, flush, key, render } from "../ui/testing/render";
import { StoryModeView } from "./StoryModeView";

afterEach(() => {
  cleanup();
  resolveRoute.mockClear();
});

describe("StoryModeView and an input method", () => {
  let vaults = 0;
  it.each<KeyboardEventInit>([{ isComposing: true }, { keyCode: 229 }])(
    "Ctrl+Enter during a composition (%j) does not ask; once it ends it does",
    async (init) => {
      // A vault of its own per case: the model outlives the view.
      const ctx = { vaultPath: `/v${++vaults}`, index: {}, notes: {} } as unknown as ViewContext;
      const r = render(<StoryModeView ctx={ctx} />);
      const question = r.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="Question"]')!;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(question, "にほんごの論点は");
        question.dispatchEvent(new Event("input", { bubbles: true }));
      });
      const ev = key("Enter", { ctrlKey: true, ...init });
      fire(question, ev);
      await flush();
      expect(ev.defaultPrevented).toBe(false);
      expect(resolveRoute).not.toHaveBeenCalled();

      const plain = key("Enter", { ctrlKey: true });
      fire(question, plain);
      await flush();
      expect(plain.defaultPrevented).toBe(true);
      expect(resolveRoute).toHaveBeenCalledTimes(1);
      expect(r.container.querySelector('[data-testid="ai-route-notice"]')).not.toBeNull();
    },
  );
});
