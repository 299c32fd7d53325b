/**
 * The wikilink targets of every note, and the reverse: the notes linking to each target. The
 * reverse map (a hundred thousand links in a large vault) is only read by the backlinks of an
 * open note, so it is worked out when first asked for, not while the vault loads.
 *
 * Once a snapshot holds a `LinkIndex` it never changes: the vault index changes a copy
 * (`changeable`). The lists of the reverse map are replaced, never changed, for the same reason.
 */
export class LinkIndex {
  /** Targets by note; the notes without any are left out. */
  readonly targetsOf: Map<string, readonly string[]>;
  private linkers: Map<string, string[]> | null;

  constructor(targetsOf = new Map<string, readonly string[]>(), linkers: Map<string, string[]> | null = null) {
    this.targetsOf = targetsOf;
    this.linkers = linkers;
  }

  /** Paths of the notes linking to `target` (not to be changed), in no particular order. */
  linkersOf(target: string): readonly string[] {
    return this.reverse().get(target) ?? [];
  }

  /** A copy to change, leaving this one as it is. */
  changeable(): LinkIndex {
    return new LinkIndex(new Map(this.targetsOf), this.linkers && new Map(this.linkers));
  }

  /** Sets the note's targets (distinct), keeping the reverse map current where it was worked out. */
  set(path: string, targets: readonly string[]): void {
    const before = this.targetsOf.get(path);
    if (targets.length > 0) this.targetsOf.set(path, targets);
    else this.targetsOf.delete(path);
    const linkers = this.linkers;
    if (!linkers) return;
    // Sets only for a note that changes (arrays are what tens of thousands of notes keep).
    const now = before ? new Set(targets) : null;
    const was = before ? new Set(before) : null;
    for (const t of before ?? []) {
      if (now!.has(t)) continue;
      const rest = (linkers.get(t) ?? []).filter((p) => p !== path);
      if (rest.length === 0) linkers.delete(t);
      else linkers.set(t, rest);
    }
    for (const t of targets) {
      if (was?.has(t)) continue;
      const linking = linkers.get(t);
      linkers.set(t, linking ? [...linking, path] : [path]);
    }
  }

  private reverse(): Map<string, string[]> {
    if (this.linkers) return this.linkers;
    const linkers = new Map<string, string[]>();
    for (const [path, targets] of this.targetsOf) {
      // A note's targets are distinct: the path is not among any of them yet.
      for (const t of targets) {
        const linking = linkers.get(t);
        if (linking) linking.push(path);
        else linkers.set(t, [path]);
      }
    }
    return (this.linkers = linkers);
  }
}
