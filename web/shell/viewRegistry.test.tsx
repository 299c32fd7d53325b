import { act, lazy, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { findView, noteViewFor, registerNoteView, registerView, type ViewContext } from "./viewRegistry";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ctx = {} as ViewContext;
let host: HTMLDivElement | null = null;
afterEach(() => {
  host?.remove();
  host = null;
});

/** A module whose load the test finishes by hand, as a view chunk arriving late. */
function lateModule<P>(render: (props: P) => ReactElement) {
  let arrive!: () => void;
  const loaded = new Promise<{ default: (props: P) => ReactElement }>((res) => (arrive = () => res({ default: render })));
  return { component: lazy(() => loaded), arrive: () => act(async () => arrive()) };
}

describe("lazily loaded views", () => {
  it.each([
    [
      "a view",
      () => {
        const late = lateModule((_: { ctx: ViewContext }) => <p>Lazy view</p>);
        registerView({ id: "late-view", title: "Late", component: late.component });
        const View = findView("late-view")!.component;
        return { element: <View ctx={ctx} />, arrive: late.arrive };
      },
    ],
    [
      "a note view",
      () => {
        const late = lateModule((p: { path: string }) => <p>Lazy board {p.path}</p>);
        registerNoteView({ id: "late-board", matches: (t) => t.startsWith("late-board"), component: late.component });
        const View = noteViewFor("late-board\n")!.component;
        return { element: <View ctx={ctx} path="b.md" text="late-board\n" />, arrive: late.arrive };
      },
    ],
  ])("%s shows once its code arrives, and the rest of the page stays shown meanwhile", async (_, setUp) => {
    const { element, arrive } = setUp();
    host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <div>
          <nav>Rail</nav>
          {element}
        </div>,
      ),
    );
    expect(host.textContent).toBe("Rail");
    await arrive();
    expect(host.textContent).toMatch(/^RailLazy (view|board b\.md)$/);
    await act(async () => root.unmount());
  });
});
