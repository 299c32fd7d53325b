import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode } from "../vault";
import { FileTree, HOVER_EXPAND_DELAY_MS, stripMdExtension, type FileTreeProps } from "./FileTree";
import { cleanup, fire, mouse, render } from "./testing/render";

const file = (path: string): TreeNode => ({ kind: "file", name: path.slice(path.lastIndexOf("/") + 1), path });
const dir = (path: string, children: TreeNode[]): TreeNode => ({
  kind: "dir",
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  children,
});

const vault = dir("/v", [dir("/v/projects", [file("/v/projects/Plan.md"), dir("/v/projects/old", [file("/v/projects/old/x.md")])]), file("/v/Inbox.md")]);

function setup(overrides: Partial<FileTreeProps> = {}) {
  const props: FileTreeProps = {
    root: vault,
    activePath: null,
    expandedPaths: new Set(),
    onToggleExpand: vi.fn(),
    onExpand: vi.fn(),
    onSelect: vi.fn(),
    onContextMenu: vi.fn(),
    ...overrides,
  };
  const r = render(<FileTree {...props} />);
  const row = (label: string) => {
    const found = [...r.container.querySelectorAll("button")].find((b) => b.textContent === label);
    if (!found) throw new Error(`no row ${label}`);
    return found;
  };
  const labels = () => [...r.container.querySelectorAll("button")].map((b) => b.textContent);
  return { props, r, row, labels };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("stripMdExtension", () => {
  it.each([
    ["Plan.md", "Plan"],
    ["Plan.MD", "Plan.MD"],
    ["a.md.md", "a.md"],
    [".md", ""],
    ["notes", "notes"],
  ])("%s → %s", (name, label) => expect(stripMdExtension(name)).toBe(label));
});

describe("FileTree", () => {
  it("shows the children of expanded folders only, indented by depth", () => {
    const { labels, row, r, props } = setup({ expandedPaths: new Set(["/v/projects"]) });
    expect(labels()).toEqual(["projects", "Plan", "old", "Inbox"]);
    expect(row("Plan").style.paddingLeft).toBe("20px");
    expect(row("projects").style.paddingLeft).toBe("8px");
    r.rerender(<FileTree {...props} expandedPaths={new Set(["/v/projects", "/v/projects/old"])} />);
    expect(labels()).toEqual(["projects", "Plan", "old", "x", "Inbox"]);
    expect(row("x").style.paddingLeft).toBe("32px");
  });

  it("routes clicks: folders toggle, notes select", () => {
    const { row, props } = setup();
    fire(row("projects"), mouse("click"));
    fire(row("Inbox"), mouse("click"));
    expect(props.onToggleExpand).toHaveBeenCalledWith("/v/projects");
    expect(props.onSelect).toHaveBeenCalledWith("/v/Inbox.md");
    expect(props.onSelect).toHaveBeenCalledTimes(1);
  });

  it("marks only the active note row", () => {
    const { row } = setup({ activePath: "/v/Inbox.md" });
    expect(row("Inbox").getAttribute("aria-current")).toBe("true");
    expect(row("projects").hasAttribute("aria-current")).toBe(false);
  });

  it("a right-click on a row gives that row's node once; elsewhere the vault root", () => {
    const { row, r, props } = setup();
    const onRow = mouse("contextmenu", { clientX: 40, clientY: 60 });
    fire(row("Inbox"), onRow);
    expect(onRow.defaultPrevented).toBe(true);
    expect(props.onContextMenu).toHaveBeenCalledTimes(1);
    expect(props.onContextMenu).toHaveBeenLastCalledWith(vault.children![1], 40, 60);

    fire(row("projects"), mouse("contextmenu", { clientX: 1, clientY: 2 }));
    expect(props.onContextMenu).toHaveBeenLastCalledWith(vault.children![0], 1, 2);

    const onEmpty = mouse("contextmenu", { clientX: 5, clientY: 300 });
    fire(r.container.firstElementChild!, onEmpty);
    expect(onEmpty.defaultPrevented).toBe(true);
    expect(props.onContextMenu).toHaveBeenCalledTimes(3);
    expect(props.onContextMenu).toHaveBeenLastCalledWith(vault, 5, 300);
  });

  it("an empty vault shows its hint, and a right-click on it targets the root", () => {
    const empty = dir("/v", []);
    const { r, props } = setup({ root: empty });
    const hint = r.container.querySelector("p")!;
    expect(hint.textContent).toBe("Empty vault. Right-click here to create a note.");
    fire(hint, mouse("contextmenu", { clientX: 3, clientY: 4 }));
    expect(props.onContextMenu).toHaveBeenCalledWith(empty, 3, 4);
  });
});

describe("hover to expand", () => {
  beforeEach(() => vi.useFakeTimers());

  it("expands after resting 400 ms, not when left after 399 ms", () => {
    const { row, props } = setup();
    fire(row("projects"), mouse("mouseover"));
    vi.advanceTimersByTime(HOVER_EXPAND_DELAY_MS - 1);
    fire(row("projects"), mouse("mouseout", { relatedTarget: document.body }));
    vi.advanceTimersByTime(10);
    expect(props.onExpand).not.toHaveBeenCalled();

    fire(row("projects"), mouse("mouseover"));
    vi.advanceTimersByTime(HOVER_EXPAND_DELAY_MS);
    expect(props.onExpand).toHaveBeenCalledTimes(1);
    expect(props.onExpand).toHaveBeenCalledWith("/v/projects");
  });

  it("starts no timer on an expanded folder, and a row that goes away cancels its timer", () => {
    const { row, r, props } = setup({ expandedPaths: new Set(["/v/projects"]) });
    fire(row("projects"), mouse("mouseover"));
    vi.advanceTimersByTime(HOVER_EXPAND_DELAY_MS);
    expect(props.onExpand).not.toHaveBeenCalled();

    fire(row("old"), mouse("mouseover"));
    r.rerender(<FileTree {...props} expandedPaths={new Set()} />);
    vi.advanceTimersByTime(HOVER_EXPAND_DELAY_MS);
    expect(props.onExpand).not.toHaveBeenCalled();
  });

  it("a reloaded tree keeps the pending timer of a row whose path is unchanged", () => {
    const { row, r, props } = setup();
    fire(row("projects"), mouse("mouseover"));
    const reloaded = dir("/v", [dir("/v/projects", [file("/v/projects/Plan.md")]), file("/v/New.md")]);
    r.rerender(<FileTree {...props} root={reloaded} />);
    vi.advanceTimersByTime(HOVER_EXPAND_DELAY_MS);
    expect(props.onExpand).toHaveBeenCalledWith("/v/projects");
  });
});

describe("keeping the active note in view", () => {
  it("scrolls a row when it becomes active, not again when the tree reloads", () => {
    const scroll = vi.fn();
    const original = HTMLElement.prototype.scrollIntoView;
    HTMLElement.prototype.scrollIntoView = scroll;
    try {
      const { r, props } = setup();
      expect(scroll).not.toHaveBeenCalled();
      r.rerender(<FileTree {...props} activePath="/v/Inbox.md" />);
      expect(scroll).toHaveBeenCalledTimes(1);
      expect(scroll).toHaveBeenCalledWith({ block: "nearest", behavior: "smooth" });
      const reloaded = dir("/v", [...vault.children!, file("/v/Zed.md")]);
      r.rerender(<FileTree {...props} root={reloaded} activePath="/v/Inbox.md" />);
      expect(scroll).toHaveBeenCalledTimes(1);
      // A row first shown already active (its folder just expanded) is scrolled too.
      r.rerender(
        <FileTree {...props} root={reloaded} activePath="/v/projects/Plan.md" expandedPaths={new Set(["/v/projects"])} />,
      );
      expect(scroll).toHaveBeenCalledTimes(2);
    } finally {
      HTMLElement.prototype.scrollIntoView = original;
    }
  });
});
