import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog, PromptDialog, type ConfirmRequest, type PromptRequest } from "./dialogs";
import { buttonByText, cleanup, fire, key, mouse, render, typeInto } from "./testing/render";

afterEach(cleanup);

function prompt(overrides: Partial<PromptRequest> = {}) {
  const request: PromptRequest = { title: "New note name", defaultValue: "Untitled", okLabel: "Create", resolve: vi.fn(), ...overrides };
  const r = render(<PromptDialog request={request} />);
  const input = r.container.querySelector("input")!;
  const overlay = r.container.firstElementChild as HTMLElement;
  return { request, r, input, overlay };
}

describe("PromptDialog", () => {
  it("opens with the default fully selected and focused", () => {
    const { input, r } = prompt();
    expect(input.value).toBe("Untitled");
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 8]);
    expect(buttonByText(r.container, "Create")).toBeTruthy();
    expect(r.container.textContent).toContain("New note name");
  });

  it.each([
    ["  Ideas  ", "Ideas"],
    ["   ", null],
    ["", null],
  ])("Enter answers %j with %j and suppresses the key", (typed, answer) => {
    const { input, request } = prompt();
    typeInto(input, typed);
    const enter = key("Enter");
    fire(input, enter);
    expect(enter.defaultPrevented).toBe(true);
    expect(request.resolve).toHaveBeenCalledWith(answer);
  });

  it.each([
    ["Enter", { isComposing: true }],
    ["Escape", { isComposing: true }],
    ["Enter", { keyCode: 229 }],
    ["Escape", { keyCode: 229 }],
  ])("%s during a composition (%j) neither answers nor is suppressed", (k, init) => {
    const { input, request } = prompt();
    typeInto(input, "にほんご");
    const ev = key(k, init);
    fire(input, ev);
    expect(ev.defaultPrevented).toBe(false);
    expect(request.resolve).not.toHaveBeenCalled();
    fire(input, key("Enter"));
    expect(request.resolve).toHaveBeenCalledWith("にほんご");
  });

  it("the OK button submits; Cancel, Escape in the input and a press on the overlay answer null", () => {
    const a = prompt({ okLabel: undefined });
    typeInto(a.input, "Plan");
    fire(buttonByText(a.r.container, "OK"), mouse("click"));
    expect(a.request.resolve).toHaveBeenCalledWith("Plan");
    a.r.unmount();

    const b = prompt();
    fire(buttonByText(b.r.container, "Cancel"), mouse("click"));
    expect(b.request.resolve).toHaveBeenCalledWith(null);
    b.r.unmount();

    const c = prompt();
    fire(c.input, key("Escape"));
    expect(c.request.resolve).toHaveBeenCalledWith(null);
    c.r.unmount();

    const d = prompt();
    fire(d.overlay, mouse("mousedown"));
    expect(d.request.resolve).toHaveBeenCalledWith(null);
  });

  it("a press inside the box does not cancel, and Escape outside the input does nothing", () => {
    const { r, request } = prompt();
    const header = r.container.querySelector('[role="dialog"] > div')!;
    fire(header, mouse("mousedown"));
    fire(header, key("Escape"));
    expect(request.resolve).not.toHaveBeenCalled();
  });

  it("answers once however many keys arrive before it is removed", () => {
    const { input, request } = prompt();
    fire(input, key("Enter"));
    fire(input, key("Escape"));
    expect(request.resolve).toHaveBeenCalledTimes(1);
    expect(request.resolve).toHaveBeenCalledWith("Untitled");
  });

  it("a replacing request starts again from its own default", () => {
    const { input, r } = prompt();
    typeInto(input, "typed");
    const next: PromptRequest = { title: "Rename to", defaultValue: "Ideas.md", okLabel: "Rename", resolve: vi.fn() };
    r.rerender(<PromptDialog request={next} />);
    const fresh = r.container.querySelector("input")!;
    expect(fresh.value).toBe("Ideas.md");
    fire(fresh, key("Enter"));
    expect(next.resolve).toHaveBeenCalledWith("Ideas.md");
  });
});

function confirm(overrides: Partial<ConfirmRequest> = {}) {
  const request: ConfirmRequest = {
    title: "Delete note",
    message: 'Delete note "<b>x</b>.md"? This cannot be undone.',
    resolve: vi.fn(),
    ...overrides,
  };
  const r = render(<ConfirmDialog request={request} />);
  return { request, r, overlay: r.container.firstElementChild as HTMLElement };
}

describe("ConfirmDialog", () => {
  it("focuses the OK button labelled Confirm by default, and shows the message as text", () => {
    const { r } = confirm();
    const ok = buttonByText(r.container, "Confirm");
    expect(document.activeElement).toBe(ok);
    expect(r.container.querySelector("b")).toBeNull();
    expect(r.container.textContent).toContain('Delete note "<b>x</b>.md"? This cannot be undone.');
    expect(ok.className).not.toMatch(/bg-red/);
  });

  it("a danger request gets a red OK with its label", () => {
    const { r } = confirm({ okLabel: "Delete", danger: true });
    expect(buttonByText(r.container, "Delete").className).toMatch(/bg-red-600/);
  });

  it("a danger request opens with Cancel focused, so a reflex Enter does not delete", () => {
    const { r } = confirm({ okLabel: "Delete", danger: true });
    expect(document.activeElement).toBe(buttonByText(r.container, "Cancel"));
    expect(document.activeElement).not.toBe(buttonByText(r.container, "Delete"));
  });

  it("OK answers true; Cancel, Escape in the dialog and a press on the overlay answer false", () => {
    const a = confirm();
    fire(buttonByText(a.r.container, "Confirm"), mouse("click"));
    expect(a.request.resolve).toHaveBeenCalledWith(true);
    a.r.unmount();

    for (const act of [
      (c: ReturnType<typeof confirm>) => fire(buttonByText(c.r.container, "Cancel"), mouse("click")),
      (c: ReturnType<typeof confirm>) => fire(document.activeElement!, key("Escape")),
      (c: ReturnType<typeof confirm>) => fire(c.overlay, mouse("mousedown")),
    ]) {
      const c = confirm();
      act(c);
      expect(c.request.resolve).toHaveBeenCalledTimes(1);
      expect(c.request.resolve).toHaveBeenCalledWith(false);
      c.r.unmount();
    }
  });
});
