// What the application remembers between runs: the store file with the session, the settings
// record and the device label. The API key itself lives in the system's credential store.
import { Store } from "../platform/store";
import { deleteApiKeyCredential, readApiKeyCredential, storeApiKeyCredential } from "../platform/credentials";

export const STATE_FILE_NAME = "tidewright-state.json";
export const SESSION_KEY = "session";
export const SETTINGS_KEY = "settings";
export const DEVICE_LABEL_KEY = "device-label";

export type ThemePreference = "system" | "light" | "dark";

export interface SessionState {
  vault: string | null;
  activeNote: string | null;
  sidebarWidth: number;
  sidebarCollapsed: boolean;
}

export interface Settings {
  anthropicApiKey: string | null;
  themePreference: ThemePreference;
}

export const DEFAULT_SESSION: SessionState = Object.freeze({
  vault: null,
  activeNote: null,
  sidebarWidth: 320,
  sidebarCollapsed: false,
});

export const DEFAULT_SETTINGS: Settings = Object.freeze({
  anthropicApiKey: null,
  themePreference: "system",
});

let stateStore: Promise<Store> | null = null;

/** The one store of the run; concurrent first calls share the same load. */
export function getStateStore(): Promise<Store> {
  if (!stateStore) {
    const loading = Store.load(STATE_FILE_NAME);
    stateStore = loading;
    // A failed open is not cached, so a later call can try again.
    loading.catch(() => {
      if (stateStore === loading) stateStore = null;
    });
  }
  return stateStore;
}

type Rec = Record<string, unknown>;
const asRecord = (v: unknown): Rec => (v && typeof v === "object" && !Array.isArray(v) ? (v as Rec) : {});

export async function loadSession(): Promise<SessionState> {
  const store = await getStateStore();
  return { ...DEFAULT_SESSION, ...asRecord(await store.get(SESSION_KEY)) } as SessionState;
}

export async function saveSession(session: SessionState): Promise<void> {
  const store = await getStateStore();
  await store.set(SESSION_KEY, {
    vault: session.vault,
    activeNote: session.activeNote,
    sidebarWidth: session.sidebarWidth,
    sidebarCollapsed: session.sidebarCollapsed,
  });
  await store.save();
}

function normalizeTheme(v: unknown): ThemePreference {
  return v === "light" || v === "dark" ? v : "system";
}

const nonEmpty = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/**
 * The settings. The key comes from the credential store; a key still held in the settings record
 * (older versions kept it there) is moved into the credential store and out of the record here.
 * A credential store that cannot be reached counts as holding no key, so the theme and the session
 * still load; a record key then stays where it is until the store can take it.
 */
export function loadSettings(): Promise<Settings> {
  return inTurn(readSettings);
}

/** Lays `patch` over the current settings; a key goes to the credential store, never the record. */
export function updateSettings(patch: Partial<Settings>): Promise<void> {
  return inTurn(() => writeSettings(patch));
}

let settingsTurn: Promise<unknown> = Promise.resolve();

/**
 * Runs the settings' reads and writes one at a time: moving an old key out of the record writes
 * back the record it read, which would undo a theme change made while the key was being stored.
 */
function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const result = settingsTurn.then(run, run);
  settingsTurn = result.catch(() => {});
  return result;
}

async function readSettings(): Promise<Settings> {
  const store = await getStateStore();
  const record = asRecord(await store.get(SETTINGS_KEY));
  const themePreference = normalizeTheme(record.themePreference ?? DEFAULT_SETTINGS.themePreference);
  const legacyKey = nonEmpty(record.anthropicApiKey);

  let credentialKey: string | null = null;
  let credentialsReachable = true;
  try {
    credentialKey = nonEmpty(await readApiKeyCredential());
  } catch (err) {
    credentialsReachable = false;
    console.warn("[settings] credential store unavailable; treating as no key:", err);
  }

  if (credentialsReachable && "anthropicApiKey" in record) {
    try {
      if (legacyKey !== null && credentialKey === null) {
        await storeApiKeyCredential(legacyKey);
        credentialKey = legacyKey;
      }
      const rest = { ...record };
      delete rest.anthropicApiKey;
      await store.set(SETTINGS_KEY, rest);
      await store.save();
    } catch (err) {
      console.warn("[settings] could not move the API key into the credential store:", err);
    }
  }

  return { anthropicApiKey: credentialKey ?? legacyKey, themePreference };
}

async function writeSettings(patch: Partial<Settings>): Promise<void> {
  const current = await readSettings();
  const store = await getStateStore();
  const record = { ...asRecord(await store.get(SETTINGS_KEY)) };
  if ("anthropicApiKey" in patch) {
    const key = patch.anthropicApiKey;
    if (typeof key === "string") await storeApiKeyCredential(key);
    else await deleteApiKeyCredential();
    delete record.anthropicApiKey;
  }
  record.themePreference = patch.themePreference ?? current.themePreference;
  await store.set(SETTINGS_KEY, record);
  await store.save();
}

const ADJECTIVES = ["swift", "calm", "bright", "bold", "gentle", "sharp", "quiet", "quick", "warm", "clear"];
const NOUNS = ["fox", "cloud", "pine", "river", "stone", "wave", "moth", "hawk", "bay", "ridge"];

export function randomDeviceLabel(random: () => number = Math.random): string {
  const pick = (list: string[]) => list[Math.min(list.length - 1, Math.floor(random() * list.length))];
  return `${pick(ADJECTIVES)}-${pick(NOUNS)}`;
}

export async function getDeviceLabel(): Promise<string> {
  const store = await getStateStore();
  const stored = nonEmpty(await store.get(DEVICE_LABEL_KEY));
  if (stored !== null) return stored;
  const label = randomDeviceLabel();
  await store.set(DEVICE_LABEL_KEY, label);
  await store.save();
  return label;
}
