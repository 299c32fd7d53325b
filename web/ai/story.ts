// Story Mode: a question answered from the whole note catalogue, streamed, and saved as an
// analysis note. One model per vault holds the question, the answer and the run, so both survive
// a change of view and a stream keeps arriving while the view is closed.
import type { CatalogEntry } from "../vault/catalog";
import { createNumberedNote, slugify, yamlDoubleQuoted, type NoteCreation } from "./notes";
import { Observable } from "./observable";
import { buildStoryModeRequest, utcDate } from "./requests";
import { failureText, type AiRoute } from "./route";
import type { AiServices } from "./services";

export type StoryPhase = "idle" | "loading-catalog" | "streaming" | "done" | "error" | "saving" | "saved";

export interface StoryState {
  question: string;
  output: string;
  phase: StoryPhase;
  error: string | null;
  notice: Extract<AiRoute, { kind: "none" }> | null;
  /** The question the answer belongs to (the field may have been edited since). */
  asked: string | null;
}

export interface StoryDeps {
  services: AiServices;
  /** The vault's note catalogue, as the vault index holds it now. */
  catalog(): Promise<readonly CatalogEntry[]>;
  notes: NoteCreation;
  now?: () => Date;
}

const BUSY: ReadonlySet<StoryPhase> = new Set(["loading-catalog", "streaming", "saving"]);

export const isStoryBusy = (phase: StoryPhase) => BUSY.has(phase);

/** The text of an analysis note. */
export function analysisNoteText(question: string, answer: string, date: string): string {
  const q = question.trim();
  return [
    "---",
    "type: analysis",
    `created: ${date}`,
    `question: ${yamlDoubleQuoted(q)}`,
    "---",
    "",
    // A heading is one line: line breaks of the question become blanks here (the front matter
    // keeps the question exactly).
    `# ${q.replace(/\s*[\r\n\u2028\u2029]+\s*/g, " ")}`,
    "",
    answer.trim(),
    "",
  ].join("\n");
}

/** Writes the analysis note under wiki/analyses; resolves with its path. */
export async function saveStoryAnalysis(
  notes: NoteCreation,
  vaultPath: string,
  question: string,
  output: string,
  now: Date = new Date(),
): Promise<string> {
  const date = utcDate(now);
  const slug = slugify(question.trim()) || `story-${now.getTime()}`;
  return createNumberedNote(notes, `${vaultPath}/wiki/analyses`, `${date}-${slug}`, analysisNoteText(question, output, date), {
    recursive: true,
  });
}

export class StoryModel extends Observable<StoryState> {
  constructor(readonly vaultPath: string) {
    super({ question: "", output: "", phase: "idle", error: null, notice: null, asked: null });
  }

  /** The view is shown again: a saved answer reads as done, ready to be saved again or replaced. */
  shown(): void {
    if (this.state.phase === "saved") this.set({ phase: "done" });
  }

  setQuestion(question: string): void {
    this.set({ question });
  }

  async ask(deps: StoryDeps): Promise<void> {
    const q = this.state.question.trim();
    if (q === "" || isStoryBusy(this.state.phase)) return;
    this.set({ error: null, notice: null, output: "", asked: null });
    // Busy from here on, so a second question cannot start while this one resolves its route.
    const before = this.state.phase;
    this.set({ phase: "loading-catalog" });
    try {
      const route = await deps.services.resolveRoute();
      if (route.kind === "none") {
        this.set({ notice: route, phase: before });
        return;
      }
      const catalog = [...(await deps.catalog())];
      this.set({ phase: "streaming", asked: q });
      await deps.services.run(route, "story_mode", buildStoryModeRequest(q, catalog), (piece) =>
        this.set({ output: this.state.output + piece }),
      );
      this.set({ phase: "done" });
    } catch (err) {
      console.error("Story synthesis failed", err);
      this.set({ phase: "error", error: failureText(err) });
    }
  }

  /** Saves question and answer; resolves with the new note's path, or null when nothing was saved. */
  async save(deps: StoryDeps): Promise<string | null> {
    const { output, asked, phase } = this.state;
    if (output.trim() === "" || asked === null || (phase !== "done" && phase !== "saved")) return null;
    this.set({ phase: "saving", error: null });
    try {
      const path = await saveStoryAnalysis(deps.notes, this.vaultPath, asked, output, (deps.now ?? (() => new Date()))());
      this.set({ phase: "saved" });
      return path;
    } catch (err) {
      console.error("Failed to save story", err);
      this.set({ phase: "error", error: failureText(err) });
      return null;
    }
  }
}

const models = new Map<string, StoryModel>();

/** The Story Mode model of a vault, for the whole run. */
export function storyModelFor(vaultPath: string): StoryModel {
  let model = models.get(vaultPath);
  if (!model) models.set(vaultPath, (model = new StoryModel(vaultPath)));
  return model;
}
