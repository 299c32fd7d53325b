// Renders a component into jsdom with react-dom/client; enough for the few component tests here.
import { act } from "react";
import type { ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  rerender(element: ReactElement): void;
  unmount(): void;
}

const mounted: Rendered[] = [];

export function render(element: ReactElement): Rendered {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root: Root = createRoot(container);
  act(() => root.render(element));
  const r: Rendered = {
    container,
    rerender(el) {
      act(() => root.render(el));
    },
    unmount() {
      act(() => root.unmount());
      container.remove();
      const i = mounted.indexOf(r);
      if (i >= 0) mounted.splice(i, 1);
    },
  };
  mounted.push(r);
  return r;
}

/** Unmounts everything `render` mounted; call from afterEach. */
export function cleanup(): void {
  for (const r of [...mounted]) r.unmount();
}

/** Lets pending promise callbacks run, inside act so React applies their updates. */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

export function buttonByText(root: ParentNode, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

export function fire(target: EventTarget, event: Event): void {
  act(() => {
    target.dispatchEvent(event);
  });
}

export const mouse = (type: string, init: MouseEventInit = {}) =>
  new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
export const key = (k: string, init: KeyboardEventInit = {}) =>
  new KeyboardEvent("keydown", { bubbles: true, cancelable: true, key: k, ...init });

/** Sets an input's value the way React notices it. */
export function typeInto(input: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
