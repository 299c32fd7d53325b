import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { PriorityBadge } from "./PriorityBadge";
import { PRIORITY_ORDER, PRIORITY_STYLE, parsePriority, type Priority } from "./priority";
import { TasksModel, countTasks, filterTasks, groupTasksByNote, type TaskFilter, type TasksState } from "./tasksModel";
import { collectVaultTasks, setTaskChecked, setTaskText, type VaultTask } from "./vaultTasks";

const LOADING: TasksState = { tasks: null, error: null, filter: "open", notice: null };
const noModel = { subscribe: () => () => {}, getState: () => LOADING };

/** Every task line of the vault, grouped by note; ticks and priorities write the one line at once. */
export function TasksView({ ctx }: { ctx: ViewContext }) {
  const [model, setModel] = useState<TasksModel | null>(null);
  useEffect(() => {
    const m = new TasksModel({
      collect: () => collectVaultTasks(ctx.index),
      setChecked: (task, checked) => setTaskChecked(ctx.notes, task, checked),
      setText: (task, text) => setTaskText(ctx.notes, task, text),
    });
    setModel(m);
    void m.load();
    return () => m.dispose();
  }, [ctx.index, ctx.notes]);
  const source = model ?? noModel;
  const state = useSyncExternalStore(source.subscribe, source.getState);
  return <TasksPane state={state} model={model} onOpenNote={ctx.openNote} />;
}

function TasksPane({ state, model, onOpenNote }: { state: TasksState; model: TasksModel | null; onOpenNote: (path: string) => void }) {
  const { tasks, error, filter, notice } = state;
  const counts = useMemo(() => countTasks(tasks ?? []), [tasks]);
  const groups = useMemo(() => groupTasksByNote(filterTasks(tasks ?? [], filter)), [tasks, filter]);

  // A vault's tasks can number in the hundred thousands: groups are put on the page a few hundred
  // tasks at a time, more as the list scrolls near its end.
  const [limit, setLimit] = useState(TASKS_PER_STEP);
  useEffect(() => setLimit(TASKS_PER_STEP), [filter]);
  const shown = useMemo(() => {
    const out = [];
    let count = 0;
    for (const g of groups) {
      if (count >= limit) break;
      out.push(g);
      count += g.items.length;
    }
    return out;
  }, [groups, limit]);
  const more = shown.length < groups.length;
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!more) return;
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === "undefined") return setLimit(Infinity);
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setLimit((n) => n + TASKS_PER_STEP);
    }, { rootMargin: "800px" });
    io.observe(el);
    return () => io.disconnect();
  }, [more, shown.length]);

  if (error !== null) {
    return (
      <div className="flex h-full items-center justify-center px-8">
        <p className="text-sm text-[oklch(57.7%_0.245_27.325)]">Failed to load tasks: {error}</p>
      </div>
    );
  }
  if (tasks === null) {
    return (
      <div className="flex h-full items-center justify-center">
        <p className="text-sm text-[oklch(70.8%_0_0)]">Loading tasks…</p>
      </div>
    );
  }
  if (tasks.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center">
        <p className="font-serif text-2xl italic text-[oklch(70.8%_0_0)]">No tasks yet.</p>
        <p className="max-w-[24rem] text-sm text-[oklch(55.6%_0_0)]">
          Add a <code className="rounded bg-[#ece6d8] px-1 py-0.5 font-mono text-[12px] dark:bg-neutral-800">- [ ]</code> line in any note and it will appear here.
        </p>
      </div>
    );
  }

  const empty = { open: "Nothing open — inbox zero.", done: "Nothing completed yet.", all: "No tasks." }[filter];
  return (
    <div className="h-full overflow-y-auto bg-[#faf6ed] dark:bg-[oklch(14.5%_0_0)]" data-tasks-view>
      <div className="mx-auto max-w-[48rem] px-8 py-12">
        <header className="mb-8 flex items-center justify-between gap-4">
          <h1 className="font-serif text-[30px] text-[#2a2621] dark:text-[oklch(97%_0_0)]">Tasks</h1>
          <div
            role="group"
            aria-label="Filter"
            className="flex rounded-full border border-[#e5ddcb] bg-[#fbf8f0] p-0.5 text-[12px] dark:border-neutral-800 dark:bg-neutral-900"
          >
            {(["open", "done", "all"] as const).map((f) => (
              <FilterPill key={f} active={filter === f} onClick={() => model?.setFilter(f)} label={`${FILTER_LABEL[f]} · ${counts[f]}`} />
            ))}
          </div>
        </header>
        {notice !== null && (
          <div role="alert" className="-mt-4 mb-6 flex items-start gap-3 rounded-md bg-[oklch(97.1%_0.013_17.38)] px-3 py-2 text-sm text-[oklch(50.5%_0.213_27.518)] dark:bg-[oklch(25.8%_0.092_26.042)] dark:text-[oklch(88.5%_0.062_18.334)]">
            <span className="flex-1">{notice}</span>
            <button type="button" aria-label="Dismiss" className="opacity-70 hover:opacity-100" onClick={() => model?.dismissNotice()}>
              ×
            </button>
          </div>
        )}
        {groups.length === 0 ? (
          <p className="my-16 text-center font-serif italic text-[oklch(70.8%_0_0)]">{empty}</p>
        ) : (
          <div className="flex flex-col gap-8">
            {shown.map((g) => (
              <section key={g.path} data-task-group={g.slug}>
                <div className="flex items-baseline gap-2">
                  <button
                    type="button"
                    className="font-serif text-sm font-medium text-[#2a2621] hover:text-black dark:text-neutral-200 dark:hover:text-white"
                    onClick={() => onOpenNote(g.path)}
                  >
                    {g.noteTitle}
                  </button>
                  <span className="font-mono text-[10px] text-[#a59985] dark:text-neutral-500">{g.slug}</span>
                </div>
                <ul className="mt-2 flex flex-col gap-0.5">
                  {g.items.map((t) => (
                    <TaskRow
                      key={t.lineIndex}
                      task={t}
                      onToggle={() => void model?.toggle(t)}
                      onOpenNote={onOpenNote}
                      onSetPriority={(p) => void model?.choosePriority(t, p)}
                    />
                  ))}
                </ul>
              </section>
            ))}
            {more && <div ref={sentinel} className="h-8" aria-hidden />}
          </div>
        )}
      </div>
    </div>
  );
}

const TASKS_PER_STEP = 400;

const FILTER_LABEL: Record<TaskFilter, string> = { open: "Open", done: "Done", all: "All" };

export function FilterPill({ active, onClick, label }: { active: boolean; onClick: () => void; label: string }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={
        "rounded-full px-3 py-1 font-sans text-[12px] " +
        (active
          ? "bg-[#2a2621] text-[#f5f1e8] dark:bg-[oklch(97%_0_0)] dark:text-neutral-900"
          : "text-[#6b6356] hover:text-[#2a2621] dark:text-[oklch(70.8%_0_0)] dark:hover:text-[oklch(97%_0_0)]")
      }
    >
      {label}
    </button>
  );
}

export function TaskRow({
  task,
  onToggle,
  onOpenNote,
  onSetPriority,
}: {
  task: VaultTask;
  onToggle: () => void;
  onOpenNote: (path: string) => void;
  onSetPriority: (priority: Priority) => void;
}) {
  const { priority, text } = parsePriority(task.text);
  return (
    <li
      data-task-line={task.lineIndex}
      className="flex items-start gap-3 rounded-[6px] border-l-4 px-2 py-1 hover:bg-[#fbf8f0] dark:hover:bg-neutral-900"
      style={{ borderLeftColor: PRIORITY_STYLE[priority].border }}
    >
      <input
        type="checkbox"
        checked={task.checked}
        onChange={onToggle}
        aria-label={text === "" ? "(empty)" : text}
        className="mt-[5px] h-[18px] w-[18px] shrink-0 accent-[#6b5d36]"
      />
      <button
        type="button"
        onClick={() => onOpenNote(task.path)}
        className={
          "min-w-0 flex-1 text-left text-sm leading-[1.625] " +
          (task.checked
            ? "text-[#a59985] line-through dark:text-neutral-500"
            : "text-[#2a2621] hover:text-black dark:text-neutral-200 dark:hover:text-white")
        }
      >
        {text === "" ? <span className="italic opacity-40">(empty)</span> : text}
      </button>
      <div className="mt-0.5">
        <PriorityPicker current={priority} onChange={onSetPriority} />
      </div>
    </li>
  );
}

export function PriorityPicker({ current, onChange }: { current: Priority; onChange: (priority: Priority) => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  return (
    <div ref={root} className="relative">
      <PriorityBadge priority={current} dimWhenNormal onClick={() => setOpen((o) => !o)} />
      {open && (
        <div
          role="menu"
          className="absolute top-[28px] right-0 z-20 w-[160px] rounded-md border border-[#e5ddcb] bg-white py-1 text-[12px] shadow-lg dark:border-neutral-700 dark:bg-neutral-900"
        >
          {PRIORITY_ORDER.map((p) => (
            <button
              key={p}
              type="button"
              role="menuitemradio"
              aria-checked={p === current}
              onClick={() => {
                setOpen(false);
                onChange(p);
              }}
              className={
                "flex w-full items-center gap-2 px-2 py-1 text-left hover:bg-[#faf6ed] dark:hover:bg-neutral-800 " +
                (p === current ? "text-[#2a2621] dark:text-[oklch(97%_0_0)]" : "text-[#6b6356] dark:text-[oklch(70.8%_0_0)]")
              }
            >
              <PriorityBadge priority={p} />
              <span className="flex-1">{PRIORITY_STYLE[p].label}</span>
              {p === current && <span className="text-[10px]">✓</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

