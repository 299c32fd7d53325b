// The page fetch of Capture, bounded: http and https only, redirects followed here one by one and
// never to a loopback or private address, HTML only, a size cap, a time limit, and a signal that
// aborts it while it runs.

export const PAGE_USER_AGENT =
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Tidewright/0.1";
export const PAGE_SIZE_LIMIT = 5 * 1024 * 1024;
export const PAGE_TIMEOUT_MS = 30_000;
export const PAGE_MAX_REDIRECTS = 5;

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export interface PageFetchDeps {
  fetch: Fetch;
  /** Test builds only: redirects to loopback addresses are followed (private ones never). */
  allowLoopback: boolean;
  timeoutMs?: number;
  sizeLimit?: number;
}

export class CaptureCancelledError extends Error {
  constructor() {
    super("Capture cancelled.");
    this.name = "AbortError";
  }
}

type AddressKind = "loopback" | "private" | "public";

function ipv4Kind(parts: number[]): AddressKind {
  const [a, b] = parts;
  if (a === 127) return "loopback";
  if (
    a === 0 ||
    a === 10 ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 192 && b === 0 && parts[2] === 0) ||
    (a === 198 && (b === 18 || b === 19)) ||
    a >= 224
  ) {
    return "private";
  }
  return "public";
}

/** Eight 16-bit groups of an IPv6 address as the URL parser writes it, or null. */
function ipv6Groups(text: string): number[] | null {
  const halves = text.split("::");
  if (halves.length > 2) return null;
  const parse = (s: string) => (s === "" ? [] : s.split(":").map((g) => parseInt(g, 16)));
  const head = parse(halves[0]);
  const tail = halves.length === 2 ? parse(halves[1]) : [];
  const fill = 8 - head.length - tail.length;
  if (fill < 0 || (halves.length === 1 && fill !== 0)) return null;
  const groups = [...head, ...Array(fill).fill(0), ...tail];
  return groups.some((g) => Number.isNaN(g)) ? null : groups;
}

/**
 * What a URL's host names, as written. Names are resolved by the shell, so a public name that
 * resolves to a private address is not caught here.
 */
export function addressKind(hostname: string): AddressKind {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (host === "localhost" || host.endsWith(".localhost")) return "loopback";
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (v4) return ipv4Kind(v4.slice(1).map(Number));
  if (host.startsWith("[") && host.endsWith("]")) {
    const g = ipv6Groups(host.slice(1, -1));
    if (!g) return "private";
    if (g.every((x, i) => (i < 7 ? x === 0 : x === 1))) return "loopback";
    if (g.every((x) => x === 0)) return "private";
    // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible forms carry an IPv4 address.
    if (g.slice(0, 5).every((x) => x === 0) && (g[5] === 0xffff || g[5] === 0)) {
      return ipv4Kind([g[6] >> 8, g[6] & 0xff, g[7] >> 8, g[7] & 0xff]);
    }
    if ((g[0] & 0xfe00) === 0xfc00 || (g[0] & 0xffc0) === 0xfe80 || (g[0] & 0xff00) === 0xff00) return "private";
    return "public";
  }
  return "public";
}

function httpUrl(text: string, base?: string): URL {
  let url: URL;
  try {
    url = new URL(text, base);
  } catch {
    throw new Error(`Not a web address: ${text}`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(`Capture fetches only http and https pages, not ${url.protocol}`);
  return url;
}

const REDIRECT = new Set([301, 302, 303, 307, 308]);
const HTML_TYPES = new Set(["text/html", "application/xhtml+xml"]);

/** The page's HTML, decoded as UTF-8 (invalid bytes become U+FFFD). */
export async function fetchPageHtml(url: string, deps: PageFetchDeps, signal?: AbortSignal): Promise<string> {
  const timeoutMs = deps.timeoutMs ?? PAGE_TIMEOUT_MS;
  const limit = deps.sizeLimit ?? PAGE_SIZE_LIMIT;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const onCancel = () => controller.abort();
  if (signal?.aborted) controller.abort();
  signal?.addEventListener("abort", onCancel, { once: true });
  try {
    return await fetchBounded(url, deps, controller.signal, limit);
  } catch (err) {
    if (signal?.aborted) throw new CaptureCancelledError();
    if (timedOut) throw new Error(`The page did not load within ${Math.round(timeoutMs / 1000)} seconds.`);
    throw err;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onCancel);
  }
}

async function fetchBounded(start: string, deps: PageFetchDeps, signal: AbortSignal, limit: number): Promise<string> {
  let url = httpUrl(start);
  let response: Response;
  for (let hop = 0; ; hop++) {
    response = await deps.fetch(url.href, {
      method: "GET",
      headers: { "User-Agent": PAGE_USER_AGENT, Accept: "text/html,application/xhtml+xml" },
      redirect: "manual",
      signal,
    });
    const location = response.headers.get("location");
    if (!REDIRECT.has(response.status) || location === null) break;
    await response.body?.cancel().catch(() => {});
    if (hop >= PAGE_MAX_REDIRECTS) throw new Error("The page redirects too many times.");
    url = httpUrl(location, url.href);
    const kind = addressKind(url.hostname);
    if (kind === "private" || (kind === "loopback" && !deps.allowLoopback)) {
      throw new Error(`The page redirects to a local or private address, which Capture does not follow: ${url.href}`);
    }
  }
  if (response.status < 200 || response.status > 299) {
    await response.body?.cancel().catch(() => {});
    throw new Error(`HTTP ${response.status} ${response.statusText}`);
  }
  const type = (response.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
  if (!HTML_TYPES.has(type)) {
    await response.body?.cancel().catch(() => {});
    throw new Error(`Not an HTML page (${type === "" ? "no content type" : type}).`);
  }
  const tooLarge = () => new Error(`The page is larger than ${Math.round(limit / (1024 * 1024))} MB.`);
  if (Number(response.headers.get("content-length") ?? 0) > limit) {
    await response.body?.cancel().catch(() => {});
    throw tooLarge();
  }
  const decoder = new TextDecoder("utf-8", { fatal: false });
  if (!response.body) return "";
  const reader = response.body.getReader();
  let size = 0;
  let html = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel().catch(() => {});
      throw tooLarge();
    }
    html += decoder.decode(value, { stream: true });
  }
  return html + decoder.decode();
}
