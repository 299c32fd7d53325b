import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform/store", async () => (await import("./testing/fakeNative")).storeModule);
vi.mock("../platform/credentials", async () => (await import("./testing/fakeNative")).credentialsModule);

import { fakeCredentials, fakeStore } from "./testing/fakeNative";
import {
  getDeviceLabel,
  loadSession,
  loadSettings,
  randomDeviceLabel,
  saveSession,
  updateSettings,
} from "./appState";

beforeEach(() => {
  fakeStore.reset();
  fakeCredentials.reset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("session", () => {
  it("yields the defaults without a store file, and the file appears at the first save", async () => {
    expect(await loadSession()).toEqual({ vault: null, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false });
    expect(fakeStore.saved).toBeNull();
    await saveSession({ vault: "/h/v", activeNote: "/h/v/a.md", sidebarWidth: 280, sidebarCollapsed: true });
    expect(fakeStore.saved).toEqual({
      session: { vault: "/h/v", activeNote: "/h/v/a.md", sidebarWidth: 280, sidebarCollapsed: true },
    });
  });

  it.each([
    ["only a vault", { vault: "/h/v" }, { vault: "/h/v", activeNote: null, sidebarWidth: 320, sidebarCollapsed: false }],
    ["an out-of-range width, unchanged", { sidebarWidth: 100 }, { vault: null, activeNote: null, sidebarWidth: 100, sidebarCollapsed: false }],
    ["null", null, { vault: null, activeNote: null, sidebarWidth: 320, sidebarCollapsed: false }],
  ])("lays a stored session with %s over the defaults", async (_, stored, expected) => {
    fakeStore.reset({ session: stored });
    expect(await loadSession()).toEqual(expected);
  });

  it("shares one store load between calls made while it is still loading", async () => {
    vi.resetModules();
    const fresh = await import("./appState");
    const loadsBefore = fakeStore.loads;
    const [a, b] = await Promise.all([fresh.getStateStore(), fresh.getStateStore()]);
    expect(a).toBe(b);
    expect(await fresh.getStateStore()).toBe(a);
    expect(fakeStore.loads - loadsBefore).toBe(1);
  });

  it("tries the store again after a failed open", async () => {
    vi.resetModules();
    const fresh = await import("./appState");
    fakeStore.failLoad = true;
    await expect(fresh.loadSession()).rejects.toBe("store file unreadable");
    fakeStore.failLoad = false;
    await expect(fresh.loadSession()).resolves.toMatchObject({ sidebarWidth: 320 });
  });
});

describe("settings and the API key", () => {
  it("yields the defaults without a store file", async () => {
    expect(await loadSettings()).toEqual({ anthropicApiKey: null, themePreference: "system" });
  });

  it("treats an unknown theme as system", async () => {
    fakeStore.reset({ settings: { themePreference: "sepia" } });
    expect((await loadSettings()).themePreference).toBe("system");
  });

  it("moves a key held in the settings record into the credential store on the first load", async () => {
    fakeStore.reset({ settings: { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" } });
    expect(await loadSettings()).toEqual({ anthropicApiKey: "sk-ant-legacy", themePreference: "dark" });
    expect(fakeCredentials.key).toBe("sk-ant-legacy");
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "dark" } });
    // Later loads find it in the credential store only.
    expect((await loadSettings()).anthropicApiKey).toBe("sk-ant-legacy");
  });

  it("keeps the credential store's key over a stale record key, and drops the record's", async () => {
    fakeCredentials.key = "sk-ant-new";
    fakeStore.reset({ settings: { themePreference: "light", anthropicApiKey: "sk-ant-old" } });
    expect(await loadSettings()).toEqual({ anthropicApiKey: "sk-ant-new", themePreference: "light" });
    expect(fakeCredentials.key).toBe("sk-ant-new");
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "light" } });
  });

  it("reads an unreachable credential store as no key, and loses no record key", async () => {
    fakeCredentials.failing = true;
    fakeStore.reset({ settings: { themePreference: "dark" } });
    expect(await loadSettings()).toEqual({ anthropicApiKey: null, themePreference: "dark" });

    fakeStore.reset({ settings: { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" } });
    expect(await loadSettings()).toEqual({ anthropicApiKey: "sk-ant-legacy", themePreference: "dark" });
    // A theme change meanwhile keeps the record's key, which has nowhere else to live yet.
    await updateSettings({ themePreference: "light" });
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "light", anthropicApiKey: "sk-ant-legacy" } });
  });

  it("keeps the record key when the credential store refuses it", async () => {
    fakeCredentials.failWrites = true;
    fakeStore.reset({ settings: { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" } });
    expect((await loadSettings()).anthropicApiKey).toBe("sk-ant-legacy");
    expect(fakeStore.values.settings).toEqual({ themePreference: "dark", anthropicApiKey: "sk-ant-legacy" });
  });

  it("stores a new key in the credential store only, and removes it from both sources", async () => {
    fakeStore.reset({ settings: { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" } });
    fakeCredentials.failing = true;
    await loadSettings(); // nothing moves while the credential store is away
    fakeCredentials.failing = false;

    await updateSettings({ anthropicApiKey: "sk-ant-fresh" });
    expect(fakeCredentials.key).toBe("sk-ant-fresh");
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "dark" } });

    await updateSettings({ anthropicApiKey: null });
    expect(fakeCredentials.key).toBeNull();
    expect(await loadSettings()).toEqual({ anthropicApiKey: null, themePreference: "dark" });
  });

  it("keeps a theme change made while an old key's move into the credential store is being answered", async () => {
    let open = () => {};
    fakeCredentials.writeGate = new Promise((r) => (open = r));
    fakeStore.reset({ settings: { themePreference: "dark", anthropicApiKey: "sk-ant-legacy" } });
    const turn = () => new Promise((r) => setTimeout(r, 0));
    const loading = loadSettings();
    await turn(); // the key is in the credential store; its answer is on its way
    const changing = updateSettings({ themePreference: "light" });
    await turn();
    open();
    expect(await loading).toEqual({ anthropicApiKey: "sk-ant-legacy", themePreference: "dark" });
    await changing;
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "light" } });
    expect(fakeCredentials.key).toBe("sk-ant-legacy");
    expect(await loadSettings()).toEqual({ anthropicApiKey: "sk-ant-legacy", themePreference: "light" });
  });

  it("leaves the credential store alone for a theme change, and rejects a key it cannot store", async () => {
    fakeCredentials.key = "sk-ant-kept";
    await updateSettings({ themePreference: "dark" });
    expect(fakeCredentials.key).toBe("sk-ant-kept");
    expect(fakeStore.saved).toEqual({ settings: { themePreference: "dark" } });

    fakeCredentials.failWrites = true;
    await expect(updateSettings({ anthropicApiKey: "sk-ant-x" })).rejects.toThrow("not available");
    expect(fakeCredentials.key).toBe("sk-ant-kept");
  });
});

describe("device label", () => {
  it("draws an adjective and a noun from the two lists", () => {
    expect(randomDeviceLabel(() => 0)).toBe("swift-fox");
    expect(randomDeviceLabel(() => 0.999999)).toBe("clear-ridge");
    const seq = [0.45, 0.65];
    expect(randomDeviceLabel(() => seq.shift()!)).toBe("gentle-moth");
  });

  it("replaces an empty label with a new one, saved at once and kept", async () => {
    fakeStore.reset({ "device-label": "" });
    const label = await getDeviceLabel();
    expect(label).toMatch(/^(swift|calm|bright|bold|gentle|sharp|quiet|quick|warm|clear)-(fox|cloud|pine|river|stone|wave|moth|hawk|bay|ridge)$/);
    expect(fakeStore.saved).toEqual({ "device-label": label });
    expect(await getDeviceLabel()).toBe(label);
    expect(fakeStore.saves).toBe(1);
  });
});
