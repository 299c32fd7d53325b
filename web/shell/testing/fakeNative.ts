// In-memory stand-ins for the store file and the credential store, for the shell's tests:
//
//   vi.mock("../platform/store", async () => (await import("./testing/fakeNative")).storeModule);
//   vi.mock("../platform/credentials", async () => (await import("./testing/fakeNative")).credentialsModule);

/** The store file as the plugin keeps it: what was saved last, and the in-memory values. */
export const fakeStore = {
  saved: null as Record<string, unknown> | null,
  values: {} as Record<string, unknown>,
  loads: 0,
  saves: 0,
  failLoad: false,
  reset(initial: Record<string, unknown> | null = null) {
    this.saved = initial === null ? null : structuredClone(initial);
    this.values = structuredClone(initial ?? {});
    this.loads = 0;
    this.saves = 0;
    this.failLoad = false;
  },
};

class FakeStore {
  readonly rid = 1;
  static async load(_path: string): Promise<FakeStore> {
    fakeStore.loads++;
    await Promise.resolve();
    if (fakeStore.failLoad) throw "store file unreadable";
    return new FakeStore();
  }
  async get<T>(key: string): Promise<T | undefined> {
    return key in fakeStore.values ? (structuredClone(fakeStore.values[key]) as T) : undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    fakeStore.values[key] = structuredClone(value);
  }
  async has(key: string): Promise<boolean> {
    return key in fakeStore.values;
  }
  async delete(key: string): Promise<boolean> {
    return delete fakeStore.values[key];
  }
  async save(): Promise<void> {
    fakeStore.saves++;
    fakeStore.saved = structuredClone(fakeStore.values);
  }
}

export const storeModule = { Store: FakeStore };

/** The credential store; `failing` makes every operation reject as an unreachable keychain does. */
export const fakeCredentials = {
  key: null as string | null,
  failing: false,
  failWrites: false,
  /** When set, a stored key's reply comes only once it resolves (the key is in the store before). */
  writeGate: null as Promise<void> | null,
  reset() {
    this.key = null;
    this.failing = false;
    this.failWrites = false;
    this.writeGate = null;
  },
};

const unreachable = () => Promise.reject(new Error("The credential store is not available"));

export const credentialsModule = {
  readApiKeyCredential: () => (fakeCredentials.failing ? unreachable() : Promise.resolve(fakeCredentials.key)),
  storeApiKeyCredential: async (key: string) => {
    if (fakeCredentials.failing || fakeCredentials.failWrites) return unreachable();
    fakeCredentials.key = key;
    await fakeCredentials.writeGate;
  },
  deleteApiKeyCredential: () => {
    if (fakeCredentials.failing || fakeCredentials.failWrites) return unreachable();
    fakeCredentials.key = null;
    return Promise.resolve();
  },
  // No account in these tests: no session is stored.
  readBackendSessionCredential: () => Promise.resolve(null),
  storeBackendSessionCredential: () => Promise.resolve(),
  deleteBackendSessionCredential: () => Promise.resolve(),
};
