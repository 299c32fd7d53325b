// Path text helpers. Vault paths are absolute, "/"-separated and passed on as they are;
// only paths built from note text or model output go through `joinInsideVault`, so that a
// ".." in a link or a generated name can never reach a file outside the vault.

/** The parent followed by the name, with exactly one "/" between them unless the parent already ends with one. */
export function joinPath(parent: string, name: string): string {
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}

/** The last "/"-separated part of a path, trailing "/" ignored. */
export function baseName(path: string): string {
  let end = path.length;
  while (end > 0 && path[end - 1] === "/") end--;
  const trimmed = path.slice(0, end);
  const slash = trimmed.lastIndexOf("/");
  return slash === -1 ? trimmed : trimmed.slice(slash + 1);
}

/** The text after the last "/" (the whole text when there is none). */
export function lastPathSegment(pathOrSlug: string): string {
  const slash = pathOrSlug.lastIndexOf("/");
  return slash === -1 ? pathOrSlug : pathOrSlug.slice(slash + 1);
}

export class PathOutsideVaultError extends Error {
  constructor(readonly relativePath: string) {
    super(`Path leaves the vault: ${relativePath}`);
    this.name = "PathOutsideVaultError";
  }
}

const DOT_SEGMENT = /(^|\/)\.\.?(\/|$)/;

/** True when a relative path holds a "." or ".." segment. */
export function hasDotSegment(relativePath: string): boolean {
  return DOT_SEGMENT.test(relativePath);
}

/**
 * Resolves the "." and ".." segments of a relative path lexically. Returns null when the path
 * climbs above its starting folder. Empty segments (doubled slashes) are dropped.
 */
function resolveDotSegments(relative: string): string | null {
  const out: string[] = [];
  for (const seg of relative.split("/")) {
    if (seg === "" || seg === ".") continue;
    if (seg === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else {
      out.push(seg);
    }
  }
  return out.join("/");
}

/**
 * Joins a vault-relative path taken from note text or model output to the vault path.
 * A path without "." or ".." segments is joined as it is (`joinPath`); one with such segments
 * is resolved lexically first, and throws `PathOutsideVaultError` when it would leave the vault
 * (resolving lexically also keeps a symbolic link inside the vault from being climbed out of).
 */
export function joinInsideVault(vaultPath: string, relativePath: string): string {
  if (!hasDotSegment(relativePath)) return joinPath(vaultPath, relativePath);
  const resolved = resolveDotSegments(relativePath);
  if (resolved === null || resolved === "") throw new PathOutsideVaultError(relativePath);
  return joinPath(vaultPath, resolved);
}

/** True when `path` lies strictly below the vault folder once its "." and ".." segments are resolved. */
export function isInsideVault(vaultPath: string, path: string): boolean {
  const prefix = vaultPath.endsWith("/") ? vaultPath : `${vaultPath}/`;
  if (!path.startsWith(prefix)) return false;
  const resolved = resolveDotSegments(path.slice(prefix.length));
  return resolved !== null && resolved !== "";
}
