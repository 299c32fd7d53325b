// Public API of the vault: files and tree, the note format, conversion both ways, the catalogue.
export type { TreeNode, DirListingEntry, NoteContent, VaultContents } from "./files";
export {
  loadVaultTree,
  loadVaultTreeAndLeftovers,
  listDirRecursive,
  readNote,
  readNoteChecked,
  readVault,
  writeNote,
  createNote,
  createFolder,
  renameEntry,
  deleteEntry,
  NoteEncodingError,
  noteStoreFiles,
} from "./files";
export type { NoteStoreDeps, NoteWriteResult, ReadResult } from "./noteStore";
export { NoteStore, NoteConflictError, NotUtf8Error, conflictCopyPath, isChangedOnDisk, sha256Hex } from "./noteStore";
export type { VaultSnapshot, IndexChange, VaultIndexDeps } from "./vaultIndex";
export { VaultIndex } from "./vaultIndex";
export {
  joinPath,
  baseName,
  lastPathSegment,
  joinInsideVault,
  isInsideVault,
  hasDotSegment,
  PathOutsideVaultError,
} from "./paths";
export type { FrontmatterSplit, NoteReading, RenderedBlock, RenderedMarkdown, RoundTripCheck, RoundTripIssue } from "./markdown";
export {
  frontmatterPattern,
  calloutPattern,
  htmlCommentPattern,
  taskLinePattern,
  wikilinkPattern,
  escapeAttribute,
  escapeText,
  splitFrontmatter,
  markdownParser,
  markdownToHtml,
  checkRoundTrip,
  readNoteText,
} from "./markdown";
export type { MarkdownSerializerOptions } from "./serializer";
export { htmlToMarkdown, normalizeEditorHtml, unescapeMarkdown, createMarkdownSerializer } from "./serializer";
export type { CatalogEntry, ParsedFrontmatter, WikilinkMap } from "./catalog";
export {
  CATALOG_BODY_LIMIT,
  loadCatalog,
  formatCatalogForPrompt,
  flattenNotePaths,
  parseFrontmatter,
  deriveNoteTitle,
  normalizeTags,
  slugOf,
  trimCatalogBody,
  frontmatterValueText,
  catalogEntryFor,
  catalogBodyPieces,
  buildWikilinkMap,
  lookupWikilinkTarget,
  resolveWikilinkTarget,
} from "./catalog";
export type { EditorReading } from "./reader";
export { READ_BUDGET_MS, readNoteForEditor, readNoteForEditorSync } from "./reader";
