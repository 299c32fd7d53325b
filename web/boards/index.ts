// Kanban boards: notes whose front matter marks them as boards open as a board in place of the editor.
import { lazy } from "react";
import { registerNoteView } from "../shell/viewRegistry";
import { isKanbanBoard } from "./format";

export { isKanbanBoard, NEW_BOARD_TEMPLATE, parseKanbanBoard, serializeKanbanBoard } from "./format";

// The board's code loads when the first board opens.
registerNoteView({
  id: "kanban",
  matches: isKanbanBoard,
  component: lazy(() => import("./KanbanBoardView").then((m) => ({ default: m.BoardNoteView }))),
});
