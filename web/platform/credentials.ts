import { invoke } from "./invoke";

/** The user's Anthropic API key in the system credential store; null when there is none. */
export const readApiKeyCredential = () => invoke<string | null>("readApiKeyCredential");
export const storeApiKeyCredential = (key: string) => invoke<void>("storeApiKeyCredential", { key });
/** Succeeds when there is no entry as well. */
export const deleteApiKeyCredential = () => invoke<void>("deleteApiKeyCredential");
