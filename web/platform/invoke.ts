// The one place where the page talks to the native bridge. Every other module goes through the
// typed clients beside this file.

type MessageHandler = { postMessage(message: unknown): Promise<unknown> };

interface NativeInternals {
  /** Called by native code to deliver an event to the page. */
  dispatchEvent(event: string, payload: unknown): void;
  /** Called by native code to deliver one message on a per-call channel. */
  dispatchChannel(id: number, message: unknown): void;
  /** Awaited by native code before the window closes. */
  beforeClose(): Promise<void>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __TIDEWRIGHT__?: NativeInternals;
  }
}

const BRIDGE = "tidewright";

export class BridgeUnavailableError extends Error {
  constructor() {
    super("The native bridge is not available");
  }
}

function handler(): MessageHandler {
  const h = window.webkit?.messageHandlers?.[BRIDGE];
  if (!h) throw new BridgeUnavailableError();
  return h;
}

/**
 * A refusal of the shell. Its text form is the shell's own wording, with no "Error: " in front:
 * the user sees it exactly as the shell put it.
 */
export class NativeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NativeError";
  }
  override toString(): string {
    return this.message;
  }
}

async function call(key: string, args: Record<string, unknown>): Promise<unknown> {
  const h = handler();
  try {
    return await h.postMessage({ cmd: key, args: prepareArgs(args) });
  } catch (err) {
    throw new NativeError(err instanceof Error ? err.message : String(err));
  }
}

/** Calls one native command. A refusal rejects with a `NativeError` carrying the native text. */
export async function invoke<T = unknown>(key: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await call(key, args);
  const held = heldKey(answer);
  return (held === null ? answer : new Uint8Array(await (await fetchHeld(held)).arrayBuffer())) as T;
}

/**
 * Calls a command that answers bytes and hands them over as they arrive: a large answer is
 * read while it is still coming, a small one arrives as a single piece.
 */
export async function invokeByteStream(key: string, args: Record<string, unknown> = {}): Promise<ReadableStream<Uint8Array>> {
  const answer = await call(key, args);
  const held = heldKey(answer);
  return held !== null ? heldStream(held) : oneChunk(bytesFromNative(answer));
}

const oneChunk = (bytes: Uint8Array) => new ReadableStream<Uint8Array>({ start: (c) => (c.enqueue(bytes), c.close()) });

/** A held answer's bytes as they arrive. */
export async function heldStream(key: string): Promise<ReadableStream<Uint8Array>> {
  const res = await fetchHeld(key);
  return res.body ?? oneChunk(new Uint8Array(await res.arrayBuffer()));
}

/** Large byte answers wait in the shell as {"$fetch": key} (128 random bits), to be fetched once as they are. */
function heldKey(v: unknown): string | null {
  if (!v || typeof v !== "object" || Array.isArray(v) || ArrayBuffer.isView(v)) return null;
  const key = (v as { $fetch?: unknown }).$fetch;
  if (typeof key !== "string" || !/^[0-9a-f]{32}$/.test(key)) return null;
  return Object.keys(v).length === 1 ? key : null;
}

async function fetchHeld(key: string): Promise<Response> {
  let res: Response;
  try {
    res = await fetch(`/.reply/${key}`);
  } catch (err) {
    throw new NativeError(`Failed to receive the answer: ${err instanceof Error ? err.message : String(err)}`);
  }
  if (!res.ok) throw new NativeError(`Failed to receive the answer: ${res.status}`);
  return res;
}

/**
 * Bytes answered by a native command. Small answers travel as Base64 in {"$bytes": "..."},
 * since typed arrays do not survive the trip from the native side to the page; `invoke` has
 * already fetched large ones into a Uint8Array.
 */
export function bytesFromNative(v: unknown): Uint8Array {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  if (v && typeof v === "object" && typeof (v as { $bytes?: unknown }).$bytes === "string") {
    const bin = atob((v as { $bytes: string }).$bytes);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  }
  throw new TypeError("Unexpected byte data from the native side");
}

/** Key of a plugin command: "plugin:" + plugin + "|" + command. */
export function pluginKey(plugin: string, command: string): string {
  return `plugin:${plugin}|${command}`;
}

// ---------------------------------------------------------------- channels

const channels = new Map<number, (message: unknown) => void>();
let nextChannelId = 1;

/** A per-call channel: native code sends messages to `onmessage` for the life of the call. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, (m) => this.onmessage(m as T));
  }
  close(): void {
    channels.delete(this.id);
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

function prepareArgs(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) out[k] = v instanceof Channel ? v.toJSON() : v;
  return out;
}

// ---------------------------------------------------------------- events

export type UnlistenFn = () => void;
const listeners = new Map<string, Set<(payload: unknown) => void>>();

const closeHandlers = new Set<() => void | Promise<void>>();

/** Runs `handler` before the window closes; the window waits (a few seconds at most) for it. */
export function onBeforeClose(handler: () => void | Promise<void>): () => void {
  closeHandlers.add(handler);
  return () => {
    closeHandlers.delete(handler);
  };
}

function installInternals(): void {
  if (typeof window === "undefined" || window.__TIDEWRIGHT__) return;
  window.__TIDEWRIGHT__ = {
    dispatchEvent(event, payload) {
      for (const cb of listeners.get(event) ?? []) {
        try {
          cb(payload);
        } catch (err) {
          console.error("[bridge] event listener failed", err);
        }
      }
    },
    dispatchChannel(id, message) {
      channels.get(id)?.(message);
    },
    async beforeClose() {
      await Promise.all(
        [...closeHandlers].map(async (h) => {
          try {
            await h();
          } catch (err) {
            console.error("[bridge] close handler failed", err);
          }
        }),
      );
    },
  };
}
installInternals();

/** Subscribes to a native event; native code delivers only events the page has asked for. */
export async function listen<T>(event: string, cb: (payload: T) => void): Promise<UnlistenFn> {
  let set = listeners.get(event);
  const first = !set;
  if (!set) listeners.set(event, (set = new Set()));
  const wrapped = cb as (payload: unknown) => void;
  set.add(wrapped);
  if (first) {
    try {
      await invoke(pluginKey("event", "listen"), { event, target: { kind: "Any" } });
    } catch (err) {
      set.delete(wrapped);
      if (set.size === 0) listeners.delete(event);
      throw err;
    }
  }
  return () => {
    const s = listeners.get(event);
    if (!s || !s.delete(wrapped) || s.size > 0) return;
    listeners.delete(event);
    invoke(pluginKey("event", "unlisten"), { event }).catch(() => {});
  };
}
