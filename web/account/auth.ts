/**
 * Sign-in with Google through the system browser and the app's URL scheme, and the handling of
 * the callback link that completes it. Plain functions over an injected client and alert.
 */
import type { SupabaseClient } from "@supabase/supabase-js";
import { AUTH_CALLBACK_URL } from "./backendClient";

export interface AuthDeps {
  client: SupabaseClient;
  openUrl(url: string): Promise<void>;
  alert(text: string): void;
  console?: Pick<Console, "warn" | "error">;
}

/** Starts the Google sign-in: the provider's page opens in the system browser. */
export async function signInWithGoogle(deps: AuthDeps): Promise<void> {
  const { data, error } = await deps.client.auth.signInWithOAuth({
    provider: "google",
    options: { redirectTo: AUTH_CALLBACK_URL, skipBrowserRedirect: true },
  });
  if (error) throw error;
  if (!data?.url) throw new Error("No OAuth URL returned from Supabase");
  await deps.openUrl(data.url);
}

/** Exchanges the callback link's code for a session, or says why not. Only the query is read. */
export async function completeSignInCallback(url: URL, deps: AuthDeps): Promise<void> {
  const providerError = url.searchParams.get("error_description") ?? url.searchParams.get("error");
  if (providerError) {
    deps.alert(`[auth-callback] provider returned error: ${providerError}`);
    return;
  }
  const code = url.searchParams.get("code");
  if (!code) {
    deps.alert(`[auth-callback] no 'code' param in URL: ${url.href}`);
    return;
  }
  const { data, error } = await deps.client.auth.exchangeCodeForSession(code);
  if (error) {
    deps.alert(`[exchangeCodeForSession] ${error.name || "error"}: ${error.message}`);
    return;
  }
  if (!data?.session) deps.alert("[exchangeCodeForSession] no error, but no session returned");
}

/** Handles the URLs of one deep-link event, in order; one failing link does not stop the others. */
export async function handleDeepLinkUrls(urls: unknown, deps: AuthDeps): Promise<void> {
  const log = deps.console ?? console;
  if (!Array.isArray(urls)) return;
  for (const text of urls) {
    if (typeof text !== "string" || !text.startsWith("tidewright://")) continue;
    try {
      const url = new URL(text);
      if (url.host === "auth-callback") await completeSignInCallback(url, deps);
      else log.warn("Unhandled deep-link path:", text);
    } catch (err) {
      log.error("Deep-link handler failed", text, err);
    }
  }
}
