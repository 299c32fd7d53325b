// `nativeFetch`: a fetch whose requests the shell performs in native code, so the web view's
// cross-origin rules do not apply and cookies live in the shell's own jar. The response body
// streams: each pull of the body asks the shell for the next piece.
import { bytesFromNative, invoke, pluginKey } from "./invoke";

interface ResponseHead {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  rid: number;
}

// Every body piece from the shell ends with one marker byte: 0 more follows, 1 end of body.
const END_OF_BODY = 1;

// Statuses whose responses carry no body.
const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

const key = (command: string) => pluginKey("http", command);

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The request's body as bytes, with the content type that `fetch` would give it. */
async function encodeBody(body: BodyInit | null | undefined): Promise<{ bytes: Uint8Array | null; type: string | null }> {
  if (body === null || body === undefined) return { bytes: null, type: null };
  const wrapped = new Response(body);
  return { bytes: new Uint8Array(await wrapped.arrayBuffer()), type: wrapped.headers.get("content-type") };
}

/** Runs `work`, rejecting with an AbortError as soon as `signal` aborts. */
function abortable<T>(work: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    if (signal.aborted) return onAbort();
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener("abort", onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", onAbort);
        reject(e);
      },
    );
  });
}

/** A fetch-compatible function performed by the shell's HTTP plugin. */
export async function nativeFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const signal = init.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError();

  const url = request ? request.url : input instanceof URL ? input.href : String(input);
  const method = (init.method ?? request?.method ?? "GET").toUpperCase();
  // A plain Headers object keeps every header the caller set (a Request would drop some).
  const headers = new Headers(init.headers ?? request?.headers);
  let bodyInit: BodyInit | null | undefined = init.body;
  if (bodyInit === undefined && request?.body) bodyInit = await request.arrayBuffer();
  const { bytes, type } = await encodeBody(bodyInit);
  if (type && !headers.has("content-type")) headers.set("content-type", type);
  if (signal?.aborted) throw abortError();

  const clientConfig: Record<string, unknown> = {
    method,
    url,
    headers: [...headers.entries()],
    data: bytes ? toBase64(bytes) : null,
  };
  if (init.redirect === "manual") clientConfig.maxRedirections = 0;
  const rid = await invoke<number>(key("fetch"), { clientConfig });

  let head: ResponseHead;
  const cancelRequest = () => void invoke(key("fetch_cancel"), { rid }).catch(() => {});
  if (signal?.aborted) {
    cancelRequest();
    throw abortError();
  }
  signal?.addEventListener("abort", cancelRequest, { once: true });
  try {
    head = await abortable(invoke<ResponseHead>(key("fetch_send"), { rid }), signal);
  } finally {
    signal?.removeEventListener("abort", cancelRequest);
  }

  const responseRid = head.rid;
  let bodyDone = false;
  const cancelBody = () => {
    if (bodyDone) return;
    bodyDone = true;
    invoke(key("fetch_cancel_body"), { rid: responseRid }).catch(() => {});
  };

  if (NULL_BODY_STATUS.has(head.status) || method === "HEAD") {
    cancelBody();
    return finish(new Response(null, { status: head.status, statusText: head.statusText, headers: responseHeaders(head) }), head);
  }

  let onAbort: (() => void) | null = null;
  const detach = () => {
    if (onAbort) signal?.removeEventListener("abort", onAbort);
    onAbort = null;
  };
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      if (!signal) return;
      onAbort = () => {
        cancelBody();
        detach();
        try {
          controller.error(abortError());
        } catch {
          // already closed
        }
      };
      signal.addEventListener("abort", onAbort, { once: true });
    },
    async pull(controller) {
      let piece: Uint8Array;
      try {
        piece = bytesFromNative(await invoke(key("fetch_read_body"), { rid: responseRid }));
      } catch (err) {
        if (bodyDone) return; // cancelled meanwhile; the stream already knows
        cancelBody();
        detach();
        controller.error(err instanceof Error ? err : new TypeError(String(err)));
        return;
      }
      if (bodyDone) return;
      const marker = piece[piece.length - 1];
      const data = piece.subarray(0, piece.length - 1);
      if (data.length > 0) controller.enqueue(data);
      if (piece.length === 0 || marker === END_OF_BODY) {
        bodyDone = true;
        detach();
        controller.close();
      }
    },
    cancel() {
      cancelBody();
      detach();
    },
  });

  return finish(new Response(body, { status: head.status, statusText: head.statusText, headers: responseHeaders(head) }), head);
}

function responseHeaders(head: ResponseHead): Headers {
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      // A header that Headers refuses (text outside Latin-1) is left out rather than failing the response.
    }
  }
  return headers;
}

function finish(response: Response, head: ResponseHead): Response {
  // A constructed Response has an empty url; callers (redirect handling, logging) read it.
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}
