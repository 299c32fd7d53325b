/** Builds the WebAssembly kernels whose output is missing or stale; returns the outputs' paths. */
export function buildKernels(): string[];
export const WASM_OUT: string;
export default function setup(): void;
