// Vevodad Uvazir's view: brews once per showing, streams the observation, lists open tasks by
// priority, and saves the brief.
import { useEffect, useState, useSyncExternalStore } from "react";
import { exists, mkdir } from "../platform/fs";
import type { ViewContext } from "../shell/viewRegistry";
import { PriorityBadge } from "../tasks/PriorityBadge";
import { PRIORITY_STYLE, type Priority } from "../tasks/priority";
import { AiRouteNotice, ErrorBox } from "./AiRouteNotice";
import { CoffeeModel, isCoffeeBusy, type PriorityTaskEntry } from "./coffee";
import { ModelMarkdown } from "./ModelMarkdown";
import { appAiServices } from "./wiring";

export function formatLongDate(date: Date): string {
  return date.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });
}

export function CoffeeCupIcon() {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="#8a6b3d" strokeWidth="1.75" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M4 10h12v5a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5v-5z" />
      <path d="M16 11h1.5a2.5 2.5 0 0 1 0 5H16" />
      <path d="M8 3c-.6.8-.6 1.7 0 2.5s.6 1.7 0 2.5" />
      <path d="M12 3c-.6.8-.6 1.7 0 2.5s.6 1.7 0 2.5" />
    </svg>
  );
}

export function CoffeeTaskRow({ entry, onOpenNote }: { entry: PriorityTaskEntry; onOpenNote: (slug: string) => void }) {
  return (
    <div
      className="flex items-start gap-3 rounded-md border-l-4 bg-white/50 px-3 py-2 dark:bg-neutral-900/60"
      style={{ borderLeftColor: PRIORITY_STYLE[entry.priority].border }}
      data-testid="coffee-task"
    >
      <span aria-hidden="true" className="mt-1 inline-block h-3.5 w-3.5 shrink-0 rounded-sm border border-[#c9b98a] dark:border-neutral-600" />
      <div className="min-w-0">
        {entry.displayText !== "" ? (
          <div className="text-sm text-[#2a2621] dark:text-neutral-100">{entry.displayText}</div>
        ) : (
          <div className="text-sm text-[#a59985] italic">(empty)</div>
        )}
        <button type="button" onClick={() => onOpenNote(entry.task.slug)} className="text-xs text-[#8a8172] hover:underline">
          from [[{entry.task.slug}]]
        </button>
      </div>
    </div>
  );
}

export function PriorityTaskGroup({ priority, tasks, onOpenNote }: { priority: Priority; tasks: PriorityTaskEntry[]; onOpenNote: (slug: string) => void }) {
  return (
    <section className="space-y-2">
      <div className="flex items-center gap-2">
        <PriorityBadge priority={priority} />
        <span className="font-serif text-xs tracking-wider text-[#6b6356] uppercase dark:text-neutral-400">{PRIORITY_STYLE[priority].label}</span>
        <span className="text-xs text-[#a59985]">{tasks.length}</span>
      </div>
      {tasks.map((entry) => (
        <CoffeeTaskRow key={`${entry.task.path}:${entry.task.lineIndex}`} entry={entry} onOpenNote={onOpenNote} />
      ))}
    </section>
  );
}

export function MorningCoffeeView({ ctx }: { ctx: ViewContext }) {
  const [model] = useState(
    () =>
      new CoffeeModel({
        services: appAiServices,
        vaultPath: ctx.vaultPath,
        index: ctx.index,
        notes: { exists, mkdir, create: (path, text) => ctx.notes.create(path, text) },
      }),
  );
  const state = useSyncExternalStore(model.subscribe, () => model.state);
  // One brew per showing of the view.
  useEffect(() => {
    if (model.state.phase === "idle") void model.brew();
  }, [model]);

  const open = (slug: string) => ctx.openWikilink(slug);
  const busy = isCoffeeBusy(state.phase);
  const { context } = state;
  const groups = context ? [...context.tasksByPriority].filter(([p, list]) => p !== "normal" && list.length > 0) : [];
  const plain = context?.tasksByPriority.get("normal") ?? [];
  const counter = (n: number, label: string) => (
    <span>
      <b className="text-[#2a2621] dark:text-neutral-100">{n}</b> {label}
    </span>
  );

  return (
    <div className="h-full overflow-y-auto bg-gradient-to-br from-[#FBF3E4] via-[#F5ECD8] to-[#EDE1C7] dark:from-neutral-950 dark:via-neutral-900 dark:to-neutral-950">
      <div className="mx-auto w-full max-w-[48rem] space-y-6 px-8 py-12">
        <header className="flex items-center gap-2">
          <CoffeeCupIcon />
          <h1 className="font-serif text-2xl text-[#2a2621] dark:text-neutral-100">
            Vevodad Uvazir<span className="text-[#8a8172]"> — {formatLongDate(new Date())}</span>
          </h1>
        </header>
        {context && (
          <div className="flex gap-4 font-serif text-sm text-[#8a8172]" data-testid="coffee-counters">
            {counter(context.openTasks.length, context.openTasks.length === 1 ? "open task" : "open tasks")}
            {counter(context.recentNotes.length, "recently edited")}
            {counter(context.doneTasksToday.length, "completed")}
          </div>
        )}
        {state.notice ? (
          <AiRouteNotice route={state.notice} onOpenSettings={(tab) => ctx.openSettings(tab)} />
        ) : (
          <>
            {state.error && <ErrorBox text={state.error} />}
            <div className="rounded-xl border border-[#e5ddcb] bg-white/60 p-5 font-serif text-lg leading-relaxed text-[#2a2621] dark:border-neutral-800 dark:bg-neutral-900/60 dark:text-neutral-100" data-testid="coffee-card">
              {state.phase === "gathering" && state.observation === "" && <span className="text-[#a59985] italic">Reading your Vudid…</span>}
              {state.observation !== "" && <ModelMarkdown markdown={state.observation} onOpenNote={open} className="[&_p]:m-0" />}
              {state.phase === "streaming" && <span className="animate-pulse">▍</span>}
            </div>
          </>
        )}
        {context && (
          <div className="space-y-5">
            {context.openTasks.length === 0 ? (
              <div className="rounded-lg border border-dashed border-[#d9ccae] p-4 text-center text-sm text-[#8a8172]">No open tasks. Inbox zero.</div>
            ) : (
              <>
                {groups.map(([priority, list]) => (
                  <PriorityTaskGroup key={priority} priority={priority} tasks={list} onOpenNote={open} />
                ))}
                {groups.length === 0 && (
                  <p className="text-sm text-[#8a8172] italic">
                    No tasks have priorities set yet. Open the Tasks view and hover any row to tag a priority.
                  </p>
                )}
                {plain.length > 0 && (
                  <div className="space-y-2">
                    <button type="button" onClick={() => model.toggleUnprioritized()} className="text-sm text-[#6b6356] dark:text-neutral-400">
                      {state.unprioritizedOpen ? "▾" : "▸"} Unprioritized ({plain.length})
                    </button>
                    {state.unprioritizedOpen &&
                      plain.map((entry) => <CoffeeTaskRow key={`${entry.task.path}:${entry.task.lineIndex}`} entry={entry} onOpenNote={open} />)}
                  </div>
                )}
              </>
            )}
          </div>
        )}
        {(state.phase === "done" || state.phase === "saving" || state.phase === "saved") && (
          <div className="flex items-center justify-end gap-3">
            {state.phase === "saved" && <span className="text-xs text-[#8a8172]">Saved to Vudid.</span>}
            <button
              type="button"
              disabled={busy}
              onClick={() => void model.brewAgain()}
              className="rounded-md px-3 py-1.5 text-sm text-[#6b6356] hover:bg-[#efe6d1] disabled:opacity-40 dark:text-neutral-400 dark:hover:bg-neutral-800"
            >
              Brew again
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => void model.save()}
              className="rounded-md bg-[#2a2621] px-3 py-1.5 text-sm font-medium text-[#f5f1e8] hover:bg-black disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900"
            >
              {state.phase === "saving" ? "Saving…" : state.phase === "saved" ? "Save again" : "Save to Vudid"}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
