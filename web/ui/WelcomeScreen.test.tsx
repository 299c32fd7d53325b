import type { ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PlatformProvider } from "../platform/context";
import { WelcomeScreen } from "./WelcomeScreen";
import { buttonByText, cleanup, fire, flush, mouse, render as renderBare } from "./testing/render";

const open = vi.fn<(options?: object) => Promise<string | null>>();
const render = (ui: ReactElement) => renderBare(<PlatformProvider clients={{ dialog: { open } }}>{ui}</PlatformProvider>);

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe("WelcomeScreen", () => {
  it("asks for a folder and hands over the picked path once", async () => {
    vi.mocked(open).mockResolvedValueOnce("/home/me/Notes");
    const onVaultPicked = vi.fn();
    const r = render(<WelcomeScreen onVaultPicked={onVaultPicked} />);
    expect(r.container.textContent).toContain("Your second brain, with an AI co-thinker.");
    fire(buttonByText(r.container, "Choose Vudid folder"), mouse("click"));
    await flush();
    expect(open).toHaveBeenCalledWith({ directory: true, multiple: false, title: "Choose your Vudid folder" });
    expect(onVaultPicked).toHaveBeenCalledTimes(1);
    expect(onVaultPicked).toHaveBeenCalledWith("/home/me/Notes");
  });

  it.each([
    ["cancelled", () => vi.mocked(open).mockResolvedValueOnce(null)],
    ["failed", () => vi.mocked(open).mockRejectedValueOnce("picker unavailable")],
  ])("a %s picker leaves the screen as it was", async (_name, arrange) => {
    arrange();
    const onVaultPicked = vi.fn();
    const r = render(<WelcomeScreen onVaultPicked={onVaultPicked} />);
    fire(buttonByText(r.container, "Choose Vudid folder"), mouse("click"));
    await flush();
    expect(onVaultPicked).not.toHaveBeenCalled();
    expect(buttonByText(r.container, "Choose Vudid folder")).toBeTruthy();
  });
});
