import { readNoteText } from "./markdown";
export function readNoteSync(text: string) {
  return readNoteText(text);
}
