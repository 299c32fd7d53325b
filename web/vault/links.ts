// The wikilink targets of a note body, without the rest of the vault code (the graph worker uses it).

/**
 * The trimmed targets of the body's wikilinks: what `/\[\[([^\[\]|]+)(?:\|([^\[\]]+))?\]\]/g`
 * finds, scanned by hand (for every note of the vault at load, several times faster).
 */
export function linkTargets(body: string): Set<string> {
  const out = new Set<string>();
  const OPEN = 0x5b, CLOSE = 0x5d, BAR = 0x7c;
  for (let from = 0; ; ) {
    const open = body.indexOf("[[", from);
    if (open < 0) return out;
    // The target: one or more characters other than "[", "]" and "|".
    let end = open + 2;
    for (let c = body.charCodeAt(end); end < body.length && c !== OPEN && c !== CLOSE && c !== BAR; c = body.charCodeAt(++end));
    let close = -1;
    if (end > open + 2) {
      if (body.charCodeAt(end) === CLOSE && body.charCodeAt(end + 1) === CLOSE) close = end + 2;
      else if (body.charCodeAt(end) === BAR) {
        // The shown text: one or more characters other than "[" and "]".
        let k = end + 1;
        for (let c = body.charCodeAt(k); k < body.length && c !== OPEN && c !== CLOSE; c = body.charCodeAt(++k));
        if (k > end + 1 && body.charCodeAt(k) === CLOSE && body.charCodeAt(k + 1) === CLOSE) close = k + 2;
      }
    }
    if (close < 0) {
      from = open + 1;
      continue;
    }
    out.add(body.slice(open + 2, end).trim());
    from = close;
  }
}
