// A load worker run in this process, for tests: the messages cloned as they would be between threads.
import { serveVaultLoad, type BodyPrinter } from "../loadWorkers";
import type { NoteExtractors } from "../noteDigest";

export function inProcessWorker(extractors: NoteExtractors, printer?: BodyPrinter, options: { warmUp?: boolean } = {}): Worker {
  const worker = { onmessage: null, onerror: null, terminate() {} } as unknown as Worker;
  const scope = {
    onmessage: null as unknown,
    postMessage: (m: unknown) => setTimeout(() => worker.onmessage?.({ data: structuredClone(m) } as MessageEvent)),
  };
  serveVaultLoad(scope, extractors, printer, options);
  worker.postMessage = (m: unknown) => (scope.onmessage as (e: { data: unknown }) => void)({ data: structuredClone(m) });
  return worker;
}
