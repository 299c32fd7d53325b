// Fakes shared by the AI models' tests.
import type { NoteCreation } from "./notes";
import type { AiFeature, AiRequest } from "./requests";
import type { AiRoute } from "./route";
import type { AiServices } from "./services";

export interface Run {
  route: AiRoute;
  feature: AiFeature;
  request: AiRequest;
}

/** Services that answer every run with `answer` (streamed in two pieces), or fail with `fail`. */
export function fakeServices(route: AiRoute, outcome: { answer?: string; fail?: Error } = {}) {
  const runs: Run[] = [];
  const services: AiServices = {
    resolveRoute: async () => route,
    run: async (r, feature, request, onText) => {
      runs.push({ route: r, feature, request });
      const answer = outcome.answer ?? "";
      const half = Math.floor(answer.length / 2);
      onText?.(answer.slice(0, half));
      if (outcome.fail) throw outcome.fail;
      onText?.(answer.slice(half));
      return answer;
    },
  };
  return { services, runs };
}

/** A vault folder in memory: exclusive creation, folders made on request. */
export function memoryNotes(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const folders = new Set<string>();
  const notes: NoteCreation = {
    exists: async (p) => folders.has(p) || [...files.keys()].some((f) => f.startsWith(p + "/")),
    mkdir: async (p) => void folders.add(p),
    create: async (p, text) => {
      if (files.has(p)) throw new Error(`File already exists: ${p}`);
      files.set(p, text);
    },
  };
  return { files, folders, notes };
}
