// Model Markdown rendered safely, with clickable wikilinks (the observation and Story answers).
import { useMemo, type MouseEvent } from "react";
import { openUrl } from "../platform/opener";
import { linkActionFor, renderModelMarkdown } from "./modelHtml";

export function ModelMarkdown({
  markdown,
  onOpenNote,
  className,
}: {
  markdown: string;
  onOpenNote: (target: string) => void;
  className?: string;
}) {
  const html = useMemo(() => renderModelMarkdown(markdown), [markdown]);
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const action = linkActionFor(e.target instanceof Element ? e.target : null);
    if (!action) return;
    e.preventDefault();
    if (action.kind === "note") onOpenNote(action.target);
    else if (action.kind === "url") openUrl(action.url).catch((err) => console.error("Could not open the link", err));
  };
  return <div className={className} onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
