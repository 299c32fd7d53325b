import { invoke } from "./invoke";

/** The user's Anthropic API key in the system credential store; null when there is none. */
export const readApiKeyCredential = () => invoke<string | null>("readApiKeyCredential");
export const storeApiKeyCredential = (key: string) => invoke<void>("storeApiKeyCredential", { key });
/** Succeeds when there is no entry as well. */
export const deleteApiKeyCredential = () => invoke<void>("deleteApiKeyCredential");

/**
 * The hosted account's session (one JSON text: the backend client's stored items) in the system
 * credential store; null when there is none.
 */
export const readBackendSessionCredential = () => invoke<string | null>("readBackendSessionCredential");
export const storeBackendSessionCredential = (value: string) => invoke<void>("storeBackendSessionCredential", { value });
/** Succeeds when there is no entry as well. */
export const deleteBackendSessionCredential = () => invoke<void>("deleteBackendSessionCredential");
