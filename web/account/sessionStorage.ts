/**
 * The backend client's storage (its session and the sign-in's code verifier), kept in the system
 * credential store as one entry, never in the web view's clear local storage. Items are held in
 * memory too; when the credential store cannot be used, the session lasts until the app quits.
 */
export interface CredentialEntry {
  read(): Promise<string | null>;
  store(value: string): Promise<void>;
  remove(): Promise<void>;
}

export interface AsyncItemStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export function credentialStorage(entry: CredentialEntry, warn: (...a: unknown[]) => void = console.warn): AsyncItemStorage {
  let items: Record<string, string> | null = null;
  let loading: Promise<Record<string, string>> | null = null;
  let saving: Promise<void> = Promise.resolve();
  let warned = false;
  const complain = (err: unknown) => {
    if (warned) return;
    warned = true;
    warn("[account] the credential store is unavailable; the session is kept only while the app runs:", err);
  };

  const load = () =>
    (loading ??= Promise.resolve().then(() => entry.read()).then(
      (text) => {
        try {
          const parsed = text ? JSON.parse(text) : {};
          items = parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
        } catch {
          items = {};
        }
        return items!;
      },
      (err) => {
        complain(err);
        return (items = {});
      },
    ));

  // Writes go out one after another, each with the whole set, so the last one wins.
  const persist = () => {
    const snapshot = { ...items };
    saving = saving.then(() =>
      (Object.keys(snapshot).length ? entry.store(JSON.stringify(snapshot)) : entry.remove()).catch(complain),
    );
    return saving;
  };

  return {
    async getItem(key) {
      const all: Record<string, string> = items ?? (await load());
      return Object.hasOwn(all, key) ? all[key] : null;
    },
    async setItem(key, value) {
      const all: Record<string, string> = items ?? (await load());
      all[key] = value;
      await persist();
    },
    async removeItem(key) {
      const all: Record<string, string> = items ?? (await load());
      if (!Object.hasOwn(all, key)) return;
      delete all[key];
      await persist();
    },
  };
}
