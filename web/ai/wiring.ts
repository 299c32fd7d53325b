// The AI services of the running app: the key from the settings (credential store first), the
// shell's HTTP plugin as transport, and the Messages API address chosen at build time.
import { AI_BASE_URL } from "../buildSettings";
import { nativeFetch } from "../platform/http";
import { loadSettings } from "../shell/appState";
import type { AiSession } from "./route";
import { createAiServices, type AiServices } from "./services";

/**
 * The hosted account's session and functions address. Until the account is wired in there is
 * none, so runs without a key of the user's own show the route notice.
 */
export const accountLink: {
  currentSession(): Promise<AiSession | null>;
  functionsBaseUrl: string | null;
} = {
  currentSession: async () => null,
  functionsBaseUrl: null,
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
