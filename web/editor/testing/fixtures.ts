// A note with every construct the rich editor holds, already in the form a save writes. The
// end-to-end tests use the same file.
import richNote from "../../../tests/fixtures/rich-note.md?raw";

export const RICH_NOTE: string = richNote;
