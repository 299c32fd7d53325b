// Kanban boards: notes whose front matter marks them as boards open as a board in place of the editor.
import { registerNoteView } from "../shell/viewRegistry";
import { BoardNoteView } from "./KanbanBoardView";
import { isKanbanBoard } from "./format";

export { isKanbanBoard, NEW_BOARD_TEMPLATE, parseKanbanBoard, serializeKanbanBoard } from "./format";

registerNoteView({ id: "kanban", matches: isKanbanBoard, component: BoardNoteView });
