import { relaunch } from "../platform/process";
import { check, downloadAndInstall } from "../platform/updater";
import type { UpdaterDeps } from "./updateNotifierModel";

export const defaultUpdaterDeps: UpdaterDeps<number> = {
  check: () => check(),
  downloadAndInstall: (update, onEvent) => downloadAndInstall(update.handle, onEvent),
  relaunch: () => relaunch(),
};
