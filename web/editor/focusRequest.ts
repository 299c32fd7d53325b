// A note the user just made or renamed takes the caret when its editor shows it, so what they
// type next lands in the note.
let wanted: string | null = null;

export function requestEditorFocus(path: string): void {
  wanted = path;
}

/** True once for the path asked for; the request is used up either way. */
export function takeEditorFocus(path: string): boolean {
  const hit = wanted === path;
  if (hit) wanted = null;
  return hit;
}
