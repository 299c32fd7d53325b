/**
 * The platform clients components use, handed down through React context. The app runs on the
 * real ones; a test fills the context with fakes (`<PlatformProvider clients={{ fs: fake }}>`)
 * instead of replacing modules.
 */
import { createContext, useContext, useMemo, type ReactNode } from "react";
import * as dialog from "./dialog";
import * as fs from "./fs";
import * as opener from "./opener";
import * as windowApi from "./window";
import { onWindowFocus } from "./events";
import { onBeforeClose } from "./invoke";

export interface FsClient {
  readDir(path: string): Promise<fs.DirEntry[]>;
  readTextFileBytes(path: string): Promise<Uint8Array>;
  writeTextFile(path: string, contents: string, options?: fs.WriteOptions): Promise<void>;
  remove(path: string, options?: { recursive?: boolean }): Promise<void>;
  exists(path: string): Promise<boolean>;
  mkdir?(path: string, options?: { recursive?: boolean }): Promise<void>;
}

export interface PlatformClients {
  fs: FsClient;
  dialog: { open(options?: dialog.OpenDialogOptions): Promise<string | string[] | null> };
  opener: { openUrl(url: string): Promise<void> };
  window: {
    startDragging(): Promise<void>;
    isMaximized(): Promise<boolean>;
    maximize(): Promise<void>;
    unmaximize(): Promise<void>;
  };
  lifecycle: {
    /** Runs the handler before the window closes (it may take a few seconds). */
    onBeforeClose(handler: () => void | Promise<void>): () => void;
    /** Calls back whenever the window gains focus; resolves with the function that stops it. */
    onWindowFocus(cb: () => void): Promise<() => void>;
  };
}

export const nativePlatform: PlatformClients = {
  fs,
  dialog,
  opener,
  window: windowApi,
  lifecycle: { onBeforeClose, onWindowFocus },
};

const PlatformContext = createContext<PlatformClients>(nativePlatform);

export function usePlatform(): PlatformClients {
  return useContext(PlatformContext);
}

/** Replaces some clients for everything below it; the others stay the real ones. */
export function PlatformProvider({ clients, children }: { clients: Partial<PlatformClients>; children: ReactNode }) {
  const parent = useContext(PlatformContext);
  const value = useMemo(() => ({ ...parent, ...clients }), [parent, clients]);
  return <PlatformContext.Provider value={value}>{children}</PlatformContext.Provider>;
}
