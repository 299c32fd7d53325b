// The note editor: the rich-text editor, source mode, the tags editor, backlinks and copying.
export { NoteEditor, type NoteEditorProps } from "./NoteEditor";
export { SourceModeEditor, sourceModeBanner, type SourceModeEditorProps } from "./SourceModeEditor";
export { TagsEditor, type TagsEditorProps } from "./TagsEditor";
export { BacklinksPanel, type BacklinksPanelProps } from "./BacklinksPanel";
export { CopyNoteButton, copyNote, formattedCopy, type CopyMode, type CopyNoteButtonProps } from "./CopyNoteButton";
export { WikilinkPopup } from "./WikilinkPopup";
export { htmlToPlainText } from "./plainText";
export { findBacklinks, backlinkExcerpt, type BacklinkEntry } from "./backlinks";
export {
  frontmatterDetectPattern,
  locateTagsField,
  readTags,
  writeTags,
  splitInlineTags,
  unquote,
  isValidNewTag,
  type TagsField,
} from "./tags";
export { CalloutNode, HtmlCommentNode, WikilinkNode } from "./nodes";
export { wikilinkSuggestion, rankCatalog, type WikilinkPopupState } from "./wikilinkSuggestion";
export { noteEditorExtensions } from "./extensions";
export { requestEditorFocus } from "./focusRequest";
