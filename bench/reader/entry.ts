// What the reader benchmark loads into the engine: the reader, the inputs, and one open's work.
import { readNoteForEditorSync } from "../../web/vault/reader";
import { PATHOLOGICAL_CASES, prose } from "../../web/vault/testing/pathological";
import { bigNote } from "../editor/bigNote.mjs";

(globalThis as Record<string, unknown>).TW = {
  read: (text: string) => readNoteForEditorSync(text),
  cases: PATHOLOGICAL_CASES,
  prose,
  bigNote,
};
