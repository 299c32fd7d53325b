// Values chosen when the build is configured (CMake cache variables, compiled in by vite.config.ts).
declare const __TW_AI_BASE_URL__: string;
declare const __TW_CAPTURE_ALLOW_LOOPBACK__: string;

/** Base address of the Anthropic Messages API used by the direct route. */
export const AI_BASE_URL: string = __TW_AI_BASE_URL__;
/** End-to-end builds only: Capture may follow redirects to loopback addresses. */
export const CAPTURE_ALLOW_LOOPBACK: boolean = /^(on|1|true|yes)$/i.test(__TW_CAPTURE_ALLOW_LOOPBACK__);
