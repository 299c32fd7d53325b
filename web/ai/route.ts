// How a run reaches the model: the user's own key (direct), the signed-in account (proxy), or not
// at all. Resolved afresh at the start of every run.

export type AiRoute = { kind: "local"; apiKey: string } | { kind: "proxy" } | { kind: "none"; reason: string };

/** What the proxy call needs of the hosted account's session. */
export interface AiSession {
  access_token: string;
}

export interface AiRouteDeps {
  /** The user's own Anthropic API key (credential store, else the settings record), or null. */
  readApiKey(): Promise<string | null>;
  /** The signed-in session of the hosted account, or null. */
  currentSession(): Promise<AiSession | null>;
}

export const NO_ROUTE_REASON =
  "The AI features need either your own Anthropic API key, set in Settings, or a signed-in Tidewright account.";

export async function resolveAiRoute(deps: AiRouteDeps): Promise<AiRoute> {
  const apiKey = await deps.readApiKey();
  if (apiKey) return { kind: "local", apiKey };
  if (await deps.currentSession()) return { kind: "proxy" };
  return { kind: "none", reason: NO_ROUTE_REASON };
}

/** "proxy" for the proxy route, the key for the direct one; the reason as an error for none. */
export function routeCredential(route: AiRoute): string {
  if (route.kind === "proxy") return "proxy";
  if (route.kind === "local") return route.apiKey;
  throw new Error(route.reason);
}

/** A failure as the user sees it: "Error: " and the message, or a plain text as it stands. */
export function failureText(err: unknown): string {
  return err instanceof Error ? `Error: ${err.message}` : String(err);
}
