import { beforeEach, describe, expect, it, vi } from "vitest";

const invokeMock = vi.fn();
vi.mock("./invoke", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./invoke")>()),
  invoke: (...args: unknown[]) => invokeMock(...args),
}));

import { Channel } from "./invoke";
import { check, downloadAndInstall, type DownloadEvent } from "./updater";

beforeEach(() => invokeMock.mockReset());

describe("updater client", () => {
  it("turns the feed's answer into an update with a handle, or null", async () => {
    invokeMock.mockResolvedValueOnce({ rid: 4, version: "0.5.3", currentVersion: "0.5.2", date: "2025-01-02T00:00:00Z", body: "Fixes" });
    expect(await check()).toEqual({ version: "0.5.3", currentVersion: "0.5.2", date: "2025-01-02T00:00:00Z", body: "Fixes", handle: 4 });
    expect(invokeMock).toHaveBeenCalledWith("plugin:updater|check");
    invokeMock.mockResolvedValueOnce(null);
    expect(await check()).toBeNull();
  });

  it("installs over a channel that reports progress in order and closes afterwards", async () => {
    const seen: DownloadEvent[] = [];
    let channel: Channel | undefined;
    invokeMock.mockImplementation(async (key: string, args: { rid: number; onEvent: Channel }) => {
      if (key !== "plugin:updater|download_and_install") return;
      channel = args.onEvent;
      expect(args.rid).toBe(9);
      for (const m of [
        { event: "Started", data: { contentLength: 10 } },
        { event: "Progress", data: { chunkLength: 4 } },
        { event: "Progress", data: { chunkLength: 6 } },
        { event: "Finished" },
      ])
        window.__TIDEWRIGHT__!.dispatchChannel(channel.id, m);
    });
    await downloadAndInstall(9, (e) => seen.push(e));
    expect(seen.map((e) => e.event)).toEqual(["Started", "Progress", "Progress", "Finished"]);
    // A late message on a closed channel goes nowhere.
    window.__TIDEWRIGHT__!.dispatchChannel(channel!.id, { event: "Progress", data: { chunkLength: 1 } });
    expect(seen).toHaveLength(4);
  });

  it("passes an install failure through", async () => {
    invokeMock.mockRejectedValueOnce("the update signature does not match the downloaded archive");
    await expect(downloadAndInstall(1)).rejects.toBe("the update signature does not match the downloaded archive");
  });
});
