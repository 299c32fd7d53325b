// The Timeline: captured sources, newest first, in month groups along a column of cards.
import { useEffect, useMemo, useState } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { whenIndexLoaded } from "./indexLoaded";
import { groupByMonth, tagChipColor, timelineSources, type TimelineItem } from "./timeline";

export function TimelineCard({ item, onSelect }: { item: TimelineItem; onSelect: (path: string) => void }) {
  const date = new Date(item.createdMs).toLocaleDateString(undefined, { day: "numeric", month: "short" });
  return (
    <button
      type="button"
      onClick={() => onSelect(item.path)}
      data-testid="timeline-card"
      className="group block w-full rounded-lg border border-[#e5ddcb] bg-white/70 p-6 text-left shadow-sm backdrop-blur-sm transition-all hover:-translate-y-0.5 hover:border-[#c9b98a] hover:shadow-md dark:border-neutral-800 dark:bg-neutral-900/70 dark:hover:border-neutral-600"
    >
      <div className="flex items-baseline justify-between gap-4">
        <span className="font-serif text-[12px] tracking-[0.15em] text-[#8a7f6e] uppercase dark:text-neutral-500">{date}</span>
        {item.author && <span className="truncate text-[12px] text-[#8a7f6e] italic dark:text-neutral-500">{item.author}</span>}
      </div>
      <div data-testid="timeline-title" className="mt-1 font-serif text-[20px] text-[#2a2621] group-hover:text-black dark:text-neutral-100 dark:group-hover:text-white">
        {item.title}
      </div>
      {item.preview !== "" && (
        <p className="mt-2 text-[14px] leading-relaxed text-[#6b6356] dark:text-neutral-400">{item.preview}</p>
      )}
      {item.tags.length > 0 && (
        <div className="mt-3 flex flex-wrap gap-1.5">
          {item.tags.slice(0, 6).map((tag, i) => (
            <span
              key={`${i}:${tag}`}
              data-testid="tag-chip"
              className="rounded-full px-2 py-0.5 text-[10px] tracking-wider text-[#2a2621] uppercase"
              style={{ background: tagChipColor(tag) }}
            >
              {tag}
            </span>
          ))}
        </div>
      )}
    </button>
  );
}

export function TimelineView({ ctx }: { ctx: ViewContext }) {
  const [items, setItems] = useState<TimelineItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    const refresh = () => {
      const snap = ctx.index.snapshot();
      if (!gone) setItems(timelineSources(snap));
    };
    whenIndexLoaded(ctx.index).then(
      () => refresh(),
      (err) => !gone && setError(String(err)),
    );
    // New captures and edits show without leaving the view.
    const stop = ctx.index.subscribe(() => {
      if (ctx.index.snapshot().loaded) refresh();
    });
    return () => {
      gone = true;
      stop();
    };
  }, [ctx.index]);

  const groups = useMemo(() => (items ? groupByMonth(items) : []), [items]);

  if (error !== null) {
    return (
      <div className="flex h-full items-center justify-center">
        <p className="text-sm text-red-600 dark:text-red-400">Failed to load timeline: {error}</p>
      </div>
    );
  }
  if (items === null) {
    return (
      <div className="flex h-full items-center justify-center">
        <p className="text-sm text-neutral-400">Loading timeline…</p>
      </div>
    );
  }
  if (items.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 text-center">
        <p className="font-serif text-[24px] text-neutral-400 italic">Your river is empty.</p>
        <p className="max-w-[24rem] text-[14px] text-neutral-400">
          Capture a URL with the ⇩ button in the sidebar and it will appear here along a timeline of your sources.
        </p>
      </div>
    );
  }
  return (
    <div
      className="h-full overflow-y-auto bg-gradient-to-br from-[#F7F3EC] via-[#F4EFE5] to-[#EEE7D8] dark:from-neutral-950 dark:via-neutral-900 dark:to-neutral-950"
      data-testid="timeline"
    >
      <div className="mx-auto max-w-[48rem] px-8 py-12">
        {groups.map((group, gi) => (
          <section key={group.key} className={gi > 0 ? "mt-12" : undefined} data-testid="timeline-month">
            <div className="mb-4 flex items-center gap-3">
              <h2 className="font-serif text-[12px] tracking-[0.25em] text-[#8a7f6e] uppercase dark:text-neutral-500">
                {group.label}
              </h2>
              <div className="h-px flex-1 bg-[#e5ddcb] dark:bg-neutral-800" />
              <span className="font-serif text-[12px] text-[#a59985] dark:text-neutral-600">{group.items.length}</span>
            </div>
            <div className="space-y-4">
              {group.items.map((item) => (
                <TimelineCard key={item.path} item={item} onSelect={ctx.openNote} />
              ))}
            </div>
          </section>
        ))}
      </div>
    </div>
  );
}
