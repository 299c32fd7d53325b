// A note editor controller on a host of test doubles, made afresh for each test, with fake
// timers: a save comes when the test moves the clock past the save delay (500 ms).
import { afterEach, beforeEach, vi, type Mock } from "vitest";
import { NoteEditorController, type NoteEditorHost } from "../controller";
import { noteEditorExtensions } from "../extensions";

export type TestHost = NoteEditorHost & { save: Mock; openWikilink: Mock; openLink: Mock };

/** Registers the per-test set-up; `take` gets each test's controller and host. */
export function controllerPerTest(take: (controller: NoteEditorController, host: TestHost) => void): void {
  let made: { controller: NoteEditorController; host: TestHost } | null = null;
  beforeEach(() => {
    vi.useFakeTimers();
    const element = document.createElement("div");
    document.body.append(element);
    const host: TestHost = {
      element,
      extensions: () => noteEditorExtensions(),
      debounceMs: () => 500,
      save: vi.fn(),
      openWikilink: vi.fn(),
      openLink: vi.fn(),
    };
    made = { controller: new NoteEditorController(host), host };
    take(made.controller, made.host);
  });
  afterEach(() => {
    made?.controller.destroy();
    made?.host.element.remove();
    made = null;
    vi.useRealTimers();
  });
}
