// The active note in the rich editor, with its tags above it. The rich editor is the larger
// part of the page's code, so the root loads this module only once a vault is open.
import { useMemo } from "react";
import { NoteEditor, type NoteEditorProps } from "../editor/NoteEditor";
import { TagsEditor } from "../editor/TagsEditor";
import { readTags } from "../editor/tags";
import { splitFrontmatter } from "../vault/markdown";

export interface NotePaneProps extends Omit<NoteEditorProps, "initialMarkdown"> {
  /** The note's text as last read or written; the editor starts from it. */
  text: string;
  /** A new key starts a new editor (a text from outside); the tags row stays. */
  editorKey: string;
  onTagsChange: (tags: string[]) => void;
}

export function NotePane({ text, editorKey, onTagsChange, ...editor }: NotePaneProps) {
  const tags = useMemo(() => readTags(splitFrontmatter(text).frontmatter), [text]);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <TagsEditor tags={tags} onChange={onTagsChange} />
      <div className="min-h-0 flex-1">
        <NoteEditor key={editorKey} {...editor} initialMarkdown={text} />
      </div>
    </div>
  );
}
