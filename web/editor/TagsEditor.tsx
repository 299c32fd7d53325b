import { useState, type KeyboardEvent } from "react";
import { isComposingKey } from "../ui/keys";
import { isValidNewTag } from "./tags";

export interface TagsEditorProps {
  tags: string[];
  onChange: (tags: string[]) => void;
}

export function TagsEditor({ tags, onChange }: TagsEditorProps) {
  const [input, setInput] = useState("");

  const commit = () => {
    const candidate = input.trim();
    setInput("");
    if (!isValidNewTag(candidate) || tags.includes(candidate)) return;
    onChange([...tags, candidate]);
  };

  const remove = (tag: string) => onChange(tags.filter((t) => t !== tag));

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (isComposingKey(e.nativeEvent)) return;
    if (e.key === "Enter" || e.key === ",") {
      e.preventDefault();
      commit();
    } else if (e.key === "Backspace" && input === "" && tags.length > 0) {
      e.preventDefault();
      remove(tags[tags.length - 1]);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-wrap items-center gap-1.5 px-12 pt-6 text-xs" data-testid="tags-editor">
      {tags.map((tag, i) => (
        <span
          key={`${tag}\u0000${i}`}
          className="group inline-flex items-center gap-1 rounded-full border border-[#e5ddcb] bg-[#fbf8f0] py-0.5 pr-1 pl-2.5 font-sans text-[11px] text-[#6b6356] hover:border-[#c9b98a] dark:border-neutral-700 dark:bg-neutral-800 dark:text-neutral-300"
          data-testid="tag-pill"
        >
          {tag}
          <button
            type="button"
            title={`Remove ${tag}`}
            aria-label={`Remove ${tag}`}
            onClick={() => remove(tag)}
            className="flex h-4 w-4 items-center justify-center rounded-full text-[#a59985] opacity-0 group-hover:opacity-100 hover:bg-[#e5ddcb] hover:text-[#2a2621]"
          >
            <svg width="8" height="8" viewBox="0 0 8 8" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
              <path d="M1.5 1.5l5 5M6.5 1.5l-5 5" />
            </svg>
          </button>
        </span>
      ))}
      <input
        value={input}
        onChange={(e) => setInput(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          if (input.trim() !== "") commit();
        }}
        placeholder={tags.length === 0 ? "add tags…" : "+"}
        className="min-w-[4rem] flex-1 bg-transparent font-sans text-[11px] text-[#2a2621] outline-none placeholder:text-[#a59985] dark:text-neutral-200 dark:placeholder:text-neutral-600"
        data-testid="tags-input"
      />
    </div>
  );
}
