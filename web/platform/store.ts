import { invoke, pluginKey } from "./invoke";

const k = (c: string) => pluginKey("store", c);

/** A key-value store file in the application-data folder, loaded once per path. */
export class Store {
  private constructor(readonly rid: number) {}

  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>(k("load"), { path }));
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, found] = await invoke<[T, boolean]>(k("get"), { rid: this.rid, key });
    return found ? value : undefined;
  }

  set(key: string, value: unknown): Promise<void> {
    return invoke<void>(k("set"), { rid: this.rid, key, value });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>(k("has"), { rid: this.rid, key });
  }

  delete(key: string): Promise<boolean> {
    return invoke<boolean>(k("delete"), { rid: this.rid, key });
  }

  save(): Promise<void> {
    return invoke<void>(k("save"), { rid: this.rid });
  }
}
