// The AI services of the running app: the key from the settings (credential store first), the
// shell's HTTP plugin as transport, and the Messages API address chosen at build time.
import { AI_BASE_URL } from "../buildSettings";
import { nativeFetch } from "../platform/http";
import { loadSettings } from "../shell/appState";
import { backendClient } from "../account";
import { BACKEND_URL } from "../account/backendClient";
import type { AiSession } from "./route";
import { createAiServices, type AiServices } from "./services";

/** The hosted account's session (refreshed by the client when it has expired) and functions address. */
export const accountLink: {
  currentSession(): Promise<AiSession | null>;
  functionsBaseUrl: string | null;
} = {
  async currentSession() {
    const { data } = await backendClient.auth.getSession();
    return data.session ? { access_token: data.session.access_token } : null;
  },
  functionsBaseUrl: BACKEND_URL ? `${BACKEND_URL.replace(/\/+$/, "")}/functions/v1` : null,
};

export const appAiServices: AiServices = createAiServices({
  readApiKey: async () => (await loadSettings()).anthropicApiKey,
  currentSession: () => accountLink.currentSession(),
  direct: { fetch: nativeFetch, baseURL: AI_BASE_URL },
  proxy: {
    fetch: nativeFetch,
    currentSession: () => accountLink.currentSession(),
    get functionsBaseUrl() {
      return accountLink.functionsBaseUrl;
    },
  },
});
