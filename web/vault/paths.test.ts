import { describe, expect, it } from "vitest";
import { baseName, isInsideVault, joinInsideVault, joinPath, lastPathSegment, PathOutsideVaultError } from "./paths";

describe("path text", () => {
  it.each([
    ["/v", "a.md", "/v/a.md"],
    ["/v/", "a.md", "/v/a.md"],
    ["/v", "sub/a.md", "/v/sub/a.md"],
  ])("joinPath(%s, %s)", (parent, name, expected) => {
    expect(joinPath(parent, name)).toBe(expected);
  });

  it.each([
    ["/Users/ann/Vault", "Vault"],
    ["/Users/ann/Vault///", "Vault"],
    ["Vault", "Vault"],
    ["/", ""],
  ])("baseName(%s)", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });

  it.each([
    ["notes/plan", "plan"],
    ["plan", "plan"],
    ["a/", ""],
  ])("lastPathSegment(%s)", (path, expected) => {
    expect(lastPathSegment(path)).toBe(expected);
  });
});

describe("paths from note text stay in the vault", () => {
  it.each([
    ["plan.md", "/v/plan.md"],
    ["a/b/../c.md", "/v/a/c.md"],
    ["./a.md", "/v/a.md"],
    ["a//b.md", "/v/a//b.md"],
    ["...md", "/v/...md"],
  ])("joinInsideVault(/v, %s) = %s", (rel, expected) => {
    expect(joinInsideVault("/v", rel)).toBe(expected);
  });

  it.each(["../secret.md", "a/../../secret.md", "..", "a/..", "/../x"])("refuses %s", (rel) => {
    expect(() => joinInsideVault("/Users/ann/Vault", rel)).toThrow(PathOutsideVaultError);
  });

  it.each([
    ["/v/a.md", true],
    ["/v/a/../b.md", true],
    ["/v/../w/a.md", false],
    ["/v/a/../../etc", false],
    ["/vault2/a.md", false],
    ["/v", false],
    ["/v/", false],
  ])("isInsideVault(/v, %s) = %s", (path, expected) => {
    expect(isInsideVault("/v", path)).toBe(expected);
  });
});
