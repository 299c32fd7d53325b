/**
 * How the client of the hosted backend is made (supabase-js, PKCE flow); the app's one client is
 * `backendClient` in ./index, its session kept in the system credential store. Build settings: TW_BACKEND_URL and TW_BACKEND_ANON_KEY (the publishable key).
 */
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import type { AsyncItemStorage } from "./sessionStorage";

declare const __TW_BACKEND_URL__: string;
declare const __TW_BACKEND_ANON_KEY__: string;

export const BACKEND_URL: string = typeof __TW_BACKEND_URL__ === "string" ? __TW_BACKEND_URL__ : "";
export const BACKEND_PUBLISHABLE_KEY: string = typeof __TW_BACKEND_ANON_KEY__ === "string" ? __TW_BACKEND_ANON_KEY__ : "";
export const AUTH_CALLBACK_URL = "tidewright://auth-callback";
export const SESSION_STORAGE_KEY = "tidewright-auth";

export function createBackendClient(
  url: string,
  key: string,
  storage: AsyncItemStorage,
  extra: { fetch?: typeof fetch; realtimeTransport?: unknown } = {},
): SupabaseClient {
  return createClient(url, key, {
    auth: {
      flowType: "pkce",
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      storageKey: SESSION_STORAGE_KEY,
      storage,
    },
    ...(extra.fetch ? { global: { fetch: extra.fetch } } : {}),
    ...(extra.realtimeTransport ? { realtime: { transport: extra.realtimeTransport as never } } : {}),
  });
}
