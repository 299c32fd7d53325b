import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../shell/appState";

const store = vi.hoisted(() => ({
  settings: { anthropicApiKey: null, themePreference: "system" } as Settings,
  failUpdate: null as Error | null,
  updates: [] as Partial<Settings>[],
  inFlight: 0,
  maxInFlight: 0,
}));

vi.mock("../shell/appState", () => ({
  loadSettings: vi.fn(async () => ({ ...store.settings })),
  // Reads, then writes a little later, like the real one: overlapping calls would interleave.
  updateSettings: vi.fn(async (patch: Partial<Settings>) => {
    store.updates.push(patch);
    store.maxInFlight = Math.max(store.maxInFlight, ++store.inFlight);
    try {
      const current = { ...store.settings };
      await Promise.resolve();
      if (store.failUpdate) throw store.failUpdate;
      store.settings = { ...current, ...patch };
    } finally {
      store.inFlight--;
    }
  }),
}));
vi.mock("../shell/theme", () => ({ applyThemePreference: vi.fn() }));

import { applyThemePreference } from "../shell/theme";
import type { ReactElement } from "react";
import { PlatformProvider } from "../platform/context";
import { ApiKeySettings, maskApiKey } from "./ApiKeySettings";
import { AppearanceSettings } from "./AppearanceSettings";
import { SettingsDialog } from "./SettingsDialog";
import { buttonByText, cleanup, fire, flush, key, mouse, render as renderBare, typeInto } from "./testing/render";

// The system browser, as the components find it in the platform context.
const openUrl = vi.fn(async (_url: string) => {});
const render = (ui: ReactElement) => renderBare(<PlatformProvider clients={{ opener: { openUrl } }}>{ui}</PlatformProvider>);

beforeEach(() => {
  store.settings = { anthropicApiKey: null, themePreference: "system" };
  store.failUpdate = null;
  store.updates = [];
  store.maxInFlight = 0;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe("maskApiKey", () => {
  it.each([
    ["", ""],
    ["a", "a"],
    ["abc", "a••"],
    ["123456789012", "1" + "•".repeat(11)],
    ["1234567890123", "1234567" + "•".repeat(16) + "0123"],
    ["sk-ant-api03-" + "x".repeat(80) + "WXYZ", "sk-ant-" + "•".repeat(16) + "WXYZ"],
  ])("%j → %j", (input, masked) => expect(maskApiKey(input)).toBe(masked));
});

async function renderApiKeyTab() {
  const onSaved = vi.fn();
  const r = render(<ApiKeySettings onSaved={onSaved} />);
  await flush();
  return { r, onSaved, input: () => r.container.querySelector<HTMLInputElement>('input[type="password"]') };
}

describe("ApiKeySettings", () => {
  it("without a key shows the focused empty field; Save is disabled for blanks", async () => {
    const { r, input } = await renderApiKeyTab();
    expect(input()).not.toBeNull();
    expect(document.activeElement).toBe(input());
    expect(input()!.placeholder).toBe("sk-ant-…");
    expect(buttonByText(r.container, "Save").disabled).toBe(true);
    typeInto(input()!, "   ");
    expect(buttonByText(r.container, "Save").disabled).toBe(true);
    fire(buttonByText(r.container, "Save"), mouse("click"));
    await flush();
    expect(store.updates).toEqual([]);
  });

  it("saves the trimmed key, then shows it masked and reports the save", async () => {
    const { r, input, onSaved } = await renderApiKeyTab();
    typeInto(input()!, "  sk-ant-api03-secretvalue1234  ");
    fire(buttonByText(r.container, "Save"), mouse("click"));
    await flush();
    expect(store.updates).toEqual([{ anthropicApiKey: "sk-ant-api03-secretvalue1234" }]);
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(input()).toBeNull();
    expect(r.container.textContent).toContain("sk-ant-" + "•".repeat(16) + "1234");
    expect(r.container.textContent).not.toContain("secretvalue");
  });

  it("a failed save keeps the field and the typed text", async () => {
    store.failUpdate = new Error("keyring locked");
    const { r, input, onSaved } = await renderApiKeyTab();
    typeInto(input()!, "sk-ant-new");
    fire(buttonByText(r.container, "Save"), mouse("click"));
    await flush();
    expect(onSaved).not.toHaveBeenCalled();
    expect(input()!.value).toBe("sk-ant-new");
  });

  it("with a key shows the mask; Replace shows the field; Remove clears the key at once", async () => {
    store.settings.anthropicApiKey = "sk-ant-api03-abcdefWXYZ";
    const { r, input, onSaved } = await renderApiKeyTab();
    expect(input()).toBeNull();
    expect(r.container.textContent).toContain("sk-ant-" + "•".repeat(16) + "WXYZ");

    fire(buttonByText(r.container, "Replace"), mouse("click"));
    expect(input()).not.toBeNull();
    expect(buttonByText(r.container, "Save")).toBeTruthy();
    r.unmount();

    const again = await renderApiKeyTab();
    fire(buttonByText(again.r.container, "Remove"), mouse("click"));
    await flush();
    expect(store.updates).toEqual([{ anthropicApiKey: null }]);
    expect(again.onSaved).toHaveBeenCalledTimes(1);
    expect(again.input()).not.toBeNull();
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("opens the key page in the system browser", async () => {
    const { r } = await renderApiKeyTab();
    fire(buttonByText(r.container, "Get an API key →"), mouse("click"));
    expect(openUrl).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\/console\.anthropic\.com\//));
  });
});

describe("AppearanceSettings", () => {
  const chosen = (root: HTMLElement) =>
    [...root.querySelectorAll('[role="radio"]')].filter((b) => b.getAttribute("aria-checked") === "true").map((b) => b.textContent);

  it("shows the stored choice, applies a pick at once and stores it", async () => {
    store.settings.themePreference = "light";
    const r = render(<AppearanceSettings />);
    expect(chosen(r.container)).toEqual([]);
    await flush();
    expect(chosen(r.container)).toEqual(["LightAlways use the light palette."]);
    const dark = [...r.container.querySelectorAll<HTMLButtonElement>('[role="radio"]')][2];
    fire(dark, mouse("click"));
    expect(applyThemePreference).toHaveBeenCalledWith("dark");
    expect(chosen(r.container)).toEqual(["DarkAlways use the dark palette."]);
    await flush();
    expect(store.updates).toEqual([{ themePreference: "dark" }]);
    expect(r.container.querySelector('[role="alert"]')).toBeNull();
  });

  it("a failed save keeps the theme applied and says it was not saved", async () => {
    store.failUpdate = new Error("disk full");
    const r = render(<AppearanceSettings />);
    await flush();
    fire([...r.container.querySelectorAll<HTMLButtonElement>('[role="radio"]')][1], mouse("click"));
    await flush();
    expect(applyThemePreference).toHaveBeenCalledWith("light");
    expect(r.container.querySelector('[role="alert"]')!.textContent).toBe("Could not save the theme: Error: disk full");
  });

  it("stores overlapping picks one after another", async () => {
    const r = render(<AppearanceSettings />);
    await flush();
    const options = [...r.container.querySelectorAll<HTMLButtonElement>('[role="radio"]')];
    fire(options[2], mouse("click"));
    fire(options[1], mouse("click"));
    await flush();
    await flush();
    expect(store.updates).toEqual([{ themePreference: "dark" }, { themePreference: "light" }]);
    expect(store.maxInFlight).toBe(1);
    expect(store.settings.themePreference).toBe("light");
  });
});

describe("SettingsDialog", () => {
  it("opens on the requested tab, switches tabs and closes on ✕, Escape and a backdrop press", async () => {
    const onClose = vi.fn();
    const r = render(<SettingsDialog onClose={onClose} onSaved={() => {}} initialTab="appearance" />);
    await flush();
    const selected = () => r.container.querySelector('[role="tab"][aria-selected="true"]')!.textContent;
    expect(selected()).toBe("Appearance");
    expect(r.container.querySelector("img")!.getAttribute("alt")).toBe("Tidewright");
    fire(buttonByText(r.container, "API Key"), mouse("click"));
    await flush();
    expect(selected()).toBe("API Key");
    expect(r.container.textContent).toContain("Anthropic API key");

    fire(r.container.querySelector('[aria-label="Close"]')!, mouse("click"));
    fire(document.body, key("Escape"));
    fire(r.container.querySelector('[role="dialog"]')!, mouse("mousedown"));
    expect(onClose).toHaveBeenCalledTimes(2);
    fire(r.container.firstElementChild!, mouse("mousedown"));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("Escape that ends a composition in one of its fields leaves the dialog open", () => {
    const onClose = vi.fn();
    render(<SettingsDialog onClose={onClose} onSaved={() => {}} initialTab="apikey" />);
    fire(document.body, key("Escape", { isComposing: true }));
    fire(document.body, key("Escape", { keyCode: 229 }));
    expect(onClose).not.toHaveBeenCalled();
  });

  it("defaults to the account tab", () => {
    const r = render(<SettingsDialog onClose={() => {}} onSaved={() => {}} />);
    expect(r.container.querySelector('[role="tab"][aria-selected="true"]')!.textContent).toBe("Account");
  });
});
