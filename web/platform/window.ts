import { invoke, pluginKey } from "./invoke";

const k = (c: string) => pluginKey("window", c);
const label = "main";

export const startDragging = () => invoke<void>(k("start_dragging"), { label });
export const isMaximized = () => invoke<boolean>(k("is_maximized"), { label });
export const maximize = () => invoke<void>(k("maximize"), { label });
export const unmaximize = () => invoke<void>(k("unmaximize"), { label });
export const toggleMaximize = () => invoke<void>(k("internal_toggle_maximize"), { label });
export const innerSize = () => invoke<{ width: number; height: number }>(k("inner_size"), { label });
