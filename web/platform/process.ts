import { invoke, pluginKey } from "./invoke";

/** Starts the application again from its recorded executable path. */
export const relaunch = () => invoke<void>(pluginKey("process", "restart"));
export const exit = (code = 0) => invoke<void>(pluginKey("process", "exit"), { code });
