export function sseEvent(type: string, data: unknown, eol?: string): string;
export function answerEvents(
  pieces: string[],
  options?: { error?: { type: string; message: string } | null; noStop?: boolean; model?: string; eol?: string },
): string[];
