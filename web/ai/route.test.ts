import { describe, expect, it } from "vitest";
import { NO_ROUTE_REASON, resolveAiRoute, routeCredential, type AiRoute } from "./route";

describe("resolveAiRoute", () => {
  it.each([
    ["a key and a session: the key wins, the session is not asked", "sk-1", { access_token: "t" }, { kind: "local", apiKey: "sk-1" }, 0],
    ["a session only", null, { access_token: "t" }, { kind: "proxy" }, 1],
    ["an empty key and no session", "", null, { kind: "none", reason: NO_ROUTE_REASON }, 1],
  ])("%s", async (_, key, session, route, sessionAsks) => {
    let asked = 0;
    const deps = {
      readApiKey: async () => key,
      currentSession: async () => {
        asked++;
        return session;
      },
    };
    expect(await resolveAiRoute(deps)).toEqual(route);
    expect(asked).toBe(sessionAsks);
  });

  it.each([
    [{ kind: "proxy" }, "proxy"],
    [{ kind: "local", apiKey: "sk-2" }, "sk-2"],
  ] as [AiRoute, string][])("routeCredential of %j", (route, credential) => {
    expect(routeCredential(route)).toBe(credential);
  });

  it("routeCredential of no route fails with its reason", () => {
    expect(() => routeCredential({ kind: "none", reason: "Add a key." })).toThrow("Add a key.");
  });
});
