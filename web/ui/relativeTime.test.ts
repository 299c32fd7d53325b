import { describe, expect, it } from "vitest";
import { relativeTime, syncStatusText } from "./relativeTime";

const NOW = Date.parse("2025-03-10T12:00:00.000Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const S = 1000;
const M = 60 * S;
const H = 60 * M;

describe("relativeTime", () => {
  it.each([
    ["0 s", 0, "just now"],
    ["30 s ahead", -30 * S, "just now"],
    ["59.4 s", 59.4 * S, "just now"],
    ["59.5 s rounds to 60 s", 59.5 * S, "1m ago"],
    ["89 s", 89 * S, "1m ago"],
    ["90 s", 90 * S, "2m ago"],
    ["5 min", 5 * M, "5m ago"],
    ["59 min 29 s", 59 * M + 29 * S, "59m ago"],
    ["59 min 30 s", 59 * M + 30 * S, "1h ago"],
    ["59 min 40 s (not 60m ago)", 59 * M + 40 * S, "1h ago"],
    ["89 min", 89 * M, "1h ago"],
    ["90 min", 90 * M, "2h ago"],
    ["23 h 29 min", 23 * H + 29 * M, "23h ago"],
  ])("%s → %s", (_name, elapsed, expected) => {
    expect(relativeTime(ago(elapsed), NOW)).toBe(expected);
  });

  it.each([
    ["23 h 40 min", 23 * H + 40 * M],
    ["36 h", 36 * H],
  ])("%s gives the local date", (_name, elapsed) => {
    const iso = ago(elapsed);
    expect(relativeTime(iso, NOW)).toBe(new Date(iso).toLocaleDateString());
  });
});

describe("syncStatusText", () => {
  it.each([
    [{ phase: "pulling", lastSyncAt: ago(5 * M), lastError: "x" }, "Sync: pulling from cloud…"],
    [{ phase: "pushing", lastSyncAt: null, lastError: null }, "Sync: pushing to cloud…"],
    [{ phase: "error", lastSyncAt: ago(5 * M), lastError: "offline" }, "Sync error: offline"],
    [{ phase: "error", lastSyncAt: null, lastError: null }, "Sync error: unknown"],
    [{ phase: "idle", lastSyncAt: ago(5 * M), lastError: null }, "Synced 5m ago"],
    [{ phase: "idle", lastSyncAt: null, lastError: null }, "Sync idle"],
  ] as const)("%o → %s", (status, expected) => {
    expect(syncStatusText(status, NOW)).toBe(expected);
  });
});
