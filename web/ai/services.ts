// The AI services a feature needs, with their dependencies injected: resolving the route and
// running one request on it.
import { streamDirect, streamViaAiProxy, type DirectDeps, type ProxyDeps } from "./calls";
import type { AiFeature, AiRequest } from "./requests";
import { resolveAiRoute, type AiRoute, type AiRouteDeps } from "./route";

export interface AiServices {
  /** Called once at the start of every run, never cached. */
  resolveRoute(): Promise<AiRoute>;
  /** Runs the request on a route of kind "local" or "proxy"; resolves with the whole answer. */
  run(route: AiRoute, feature: AiFeature, request: AiRequest, onText?: (piece: string) => void): Promise<string>;
}

export interface AiServicesDeps extends AiRouteDeps {
  direct: DirectDeps;
  proxy: ProxyDeps;
}

export function createAiServices(deps: AiServicesDeps): AiServices {
  return {
    resolveRoute: () => resolveAiRoute(deps),
    run(route, feature, request, onText) {
      if (route.kind === "local") return streamDirect(route.apiKey, request, onText, deps.direct);
      if (route.kind === "proxy") return streamViaAiProxy(feature, request, onText, deps.proxy);
      return Promise.reject(new Error(route.reason));
    },
  };
}
