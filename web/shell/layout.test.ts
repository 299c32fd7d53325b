import { describe, expect, it } from "vitest";
import { ancestorFolders, clampSidebarWidth, collectFolderPaths, restoredSidebar } from "./layout";

describe("restoredSidebar", () => {
  it.each([
    [{ sidebarWidth: 200, sidebarCollapsed: true }, 200, true],
    [{ sidebarWidth: 560, sidebarCollapsed: false }, 560, false],
    [{ sidebarWidth: 150 }, 320, false],
    [{ sidebarWidth: 600 }, 320, false],
    [{ sidebarWidth: 199.5 }, 320, false],
    [{ sidebarWidth: "300", sidebarCollapsed: "true" }, 320, false],
    [{ sidebarWidth: Number.NaN }, 320, false],
    [{}, 320, false],
  ])("%j gives width %i, collapsed %s", (session, width, collapsed) => {
    expect(restoredSidebar(session as never)).toEqual({ sidebarWidth: width, sidebarCollapsed: collapsed });
  });

  it("clamps a dragged width to 200…560", () => {
    expect([clampSidebarWidth(10), clampSidebarWidth(333), clampSidebarWidth(9000)]).toEqual([200, 333, 560]);
  });
});

describe("tree paths", () => {
  it.each([
    ["/h/v", "/h/v/a/b/n.md", ["/h/v/a", "/h/v/a/b"]],
    ["/h/v/", "/h/v/a/n.md", ["/h/v/a"]],
    ["/h/v", "/h/v/n.md", []],
    ["/h/v", "/h/vault2/a/n.md", []],
  ])("the folders of %s above %s", (vault, note, expected) => {
    expect(ancestorFolders(vault, note)).toEqual(expected);
  });

  it("collects every folder, the root first, depth first", () => {
    const tree = {
      kind: "dir" as const,
      name: "v",
      path: "/v",
      children: [
        { kind: "dir" as const, name: "a", path: "/v/a", children: [
          { kind: "dir" as const, name: "x", path: "/v/a/x", children: [{ kind: "file" as const, name: "n.md", path: "/v/a/x/n.md" }] },
        ] },
        { kind: "dir" as const, name: "b", path: "/v/b", children: [{ kind: "file" as const, name: "m.md", path: "/v/b/m.md" }] },
        { kind: "file" as const, name: "top.md", path: "/v/top.md" },
      ],
    };
    expect(collectFolderPaths(tree)).toEqual(["/v", "/v/a", "/v/a/x", "/v/b"]);
  });
});
