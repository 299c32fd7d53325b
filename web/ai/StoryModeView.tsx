// Story Mode's view: the question, the streamed answer with its citations, and saving it.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { ViewContext } from "../shell/viewRegistry";
import { exists, mkdir } from "../platform/fs";
import { isComposingKey } from "../ui/keys";
import { AiRouteNotice, ErrorBox } from "./AiRouteNotice";
import { ModelMarkdown } from "./ModelMarkdown";
import { isStoryBusy, storyModelFor, type StoryDeps, type StoryPhase } from "./story";
import { appAiServices } from "./wiring";

const STATUS: Partial<Record<StoryPhase, string>> = {
  "loading-catalog": "Reading your Vudid…",
  streaming: "Writing…",
  done: "Done.",
};

/** The deps of a model run in the app: the vault index's catalogue and the note store. */
export function storyDeps(ctx: ViewContext): StoryDeps {
  return {
    services: appAiServices,
    catalog: async () => {
      // An index that has not finished its first load is waited for.
      if (ctx.index.snapshot().version === 0) await ctx.index.load();
      return ctx.index.snapshot().catalog;
    },
    notes: { exists, mkdir, create: (path, text) => ctx.notes.create(path, text) },
  };
}

export function StoryModeView({ ctx }: { ctx: ViewContext }) {
  const model = storyModelFor(ctx.vaultPath);
  const state = useSyncExternalStore(model.subscribe, () => model.state);
  const deps = useMemo(() => storyDeps(ctx), [ctx.index, ctx.notes]);
  useEffect(() => model.shown(), [model]);
  const busy = isStoryBusy(state.phase);
  const blank = state.question.trim() === "";

  const ask = () => void model.ask(deps);
  const save = async () => {
    const path = await model.save(deps);
    if (path) ctx.openNote(path);
  };

  return (
    <div className="flex h-full flex-col bg-gradient-to-br from-[#F7F3EC] via-[#F4EFE5] to-[#EEE7D8] dark:from-neutral-950 dark:via-neutral-900 dark:to-neutral-950">
      <div className="mx-auto w-full max-w-[48rem] shrink-0 space-y-6 px-8 py-10">
        <div className="font-serif text-xs tracking-widest text-[#8a8172] uppercase dark:text-neutral-500">Story Mode</div>
        <h1 className="font-serif text-3xl text-[#2a2621] dark:text-neutral-100">What would you like to know?</h1>
        <p className="text-sm text-[#6b6356] dark:text-neutral-400">
          Tidewright will read your Vudid and write a short synthesis with citations to your notes.
        </p>
        <textarea
          value={state.question}
          disabled={busy}
          onChange={(e) => model.setQuestion(e.target.value)}
          onKeyDown={(e) => {
            if (isComposingKey(e.nativeEvent)) return;
            if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              if (!busy) ask();
            }
          }}
          placeholder="e.g. What are the main arguments for and against skills in agent design?"
          aria-label="Question"
          className="min-h-[6rem] w-full resize-none rounded-lg border border-[#e5ddcb] bg-white/70 p-3 font-serif text-base text-[#2a2621] outline-none focus:border-[#c9b98a] disabled:opacity-60 dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-100"
        />
        <div className="flex items-center justify-between">
          <span className={"text-xs " + (state.phase === "idle" ? "text-[#a59985] opacity-70" : "text-[#8a8172]")} data-testid="story-status">
            {state.phase === "idle" ? "⌘↵ to ask" : (STATUS[state.phase] ?? "")}
          </span>
          <button
            type="button"
            onClick={ask}
            disabled={busy || blank}
            className="rounded-md bg-[#2a2621] px-4 py-1.5 text-sm font-medium text-[#f5f1e8] hover:bg-black disabled:cursor-not-allowed disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900"
          >
            {busy ? "Thinking…" : "Ask"}
          </button>
        </div>
        {state.notice ? (
          <AiRouteNotice route={state.notice} onOpenSettings={(tab) => ctx.openSettings(tab)} />
        ) : (
          state.error && <ErrorBox text={state.error} />
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto w-full max-w-[48rem] px-8 pb-16">
          {state.output !== "" && (
            <ModelMarkdown
              markdown={state.output}
              onOpenNote={(target) => ctx.openWikilink(target)}
              className="prose prose-neutral max-w-none font-serif dark:prose-invert"
            />
          )}
          {state.output !== "" && (state.phase === "done" || state.phase === "saving" || state.phase === "saved") && (
            <div className="mt-8 flex items-center justify-end gap-3 border-t border-[#e5ddcb] pt-4 dark:border-neutral-800">
              {state.phase === "saved" && <span className="text-xs text-[#8a8172]">Saved to Vudid.</span>}
              <button
                type="button"
                onClick={() => void save()}
                disabled={state.phase === "saving"}
                className="rounded-md bg-[#2a2621] px-3 py-1.5 text-xs font-medium text-[#f5f1e8] hover:bg-black disabled:opacity-40 dark:bg-neutral-100 dark:text-neutral-900"
              >
                {state.phase === "saving" ? "Saving…" : state.phase === "saved" ? "Save again" : "Save to Vudid"}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
