// The account and sync services hold the backend client, about a third of the page's code:
// fetched once, when something first needs them, never before the first frame.
export type AccountModule = typeof import("./index");

let account: Promise<AccountModule> | null = null;

export const loadAccount = (): Promise<AccountModule> => (account ??= import("./index"));
