import { useEffect, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from "react";
import { isComposingKey } from "./keys";

export interface PromptRequest {
  title: string;
  defaultValue?: string;
  /** Default "OK". */
  okLabel?: string;
  resolve: (answer: string | null) => void;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  /** Default "Confirm". */
  okLabel?: string;
  danger?: boolean;
  resolve: (answer: boolean) => void;
}

const BUTTON = "rounded-md px-3 py-1.5 text-[12px] font-medium";
const CANCEL_BUTTON = `${BUTTON} text-[#6b6356] hover:bg-[#f0e7cf] dark:text-neutral-400 dark:hover:bg-neutral-800`;
const OK_BUTTON = `${BUTTON} bg-[#2a2621] text-[#f5f1e8] hover:bg-black dark:bg-neutral-100 dark:text-neutral-900 dark:hover:bg-white`;
const DANGER_BUTTON = `${BUTTON} bg-red-600 text-white hover:bg-red-700`;

interface FrameProps {
  title: string;
  onCancel: () => void;
  onKeyDown?: (e: ReactKeyboardEvent) => void;
  footer: ReactNode;
  children: ReactNode;
}

function DialogFrame({ title, onCancel, onKeyDown, footer, children }: FrameProps) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-start justify-center bg-[#0000004d] pt-32 backdrop-blur-sm"
      // On the press itself, and only when it lands on the overlay: a drag out of the box does not cancel.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
      onKeyDown={onKeyDown}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-[440px] max-w-[90%] rounded-lg border border-[#e5ddcb] bg-white shadow-xl dark:border-neutral-800 dark:bg-neutral-900"
      >
        <div className="border-b border-[#e5ddcb] px-5 py-3 font-serif text-[14px] font-medium text-[#2a2621] dark:border-neutral-800 dark:text-neutral-100">
          {title}
        </div>
        <div className="px-5 py-4">{children}</div>
        <div className="flex justify-end gap-2 rounded-b-lg border-t border-[#e5ddcb] bg-[#faf6ed] px-5 py-3 dark:border-neutral-800 dark:bg-neutral-950">
          {footer}
        </div>
      </div>
    </div>
  );
}

// Each request gets its own dialog instance, so a replacing request starts from its own default.
const requestIds = new WeakMap<object, number>();
let nextRequestId = 1;
function requestKey(request: object): number {
  let id = requestIds.get(request);
  if (id === undefined) requestIds.set(request, (id = nextRequestId++));
  return id;
}

/** Answers once per request, however many keys or clicks arrive before the owner removes it. */
function useAnswerOnce<T>(resolve: (answer: T) => void): (answer: T) => void {
  const answered = useRef(false);
  return (answer: T) => {
    if (answered.current) return;
    answered.current = true;
    resolve(answer);
  };
}

export function PromptDialog({ request }: { request: PromptRequest }) {
  return <PromptDialogInstance key={requestKey(request)} request={request} />;
}

function PromptDialogInstance({ request }: { request: PromptRequest }) {
  const [text, setText] = useState(request.defaultValue ?? "");
  const inputRef = useRef<HTMLInputElement>(null);
  const answer = useAnswerOnce(request.resolve);

  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);

  const submit = () => {
    const trimmed = text.trim();
    answer(trimmed === "" ? null : trimmed);
  };
  const cancel = () => answer(null);

  return (
    <DialogFrame
      title={request.title}
      onCancel={cancel}
      footer={
        <>
          <button type="button" className={CANCEL_BUTTON} onClick={cancel}>
            Cancel
          </button>
          <button type="button" className={OK_BUTTON} onClick={submit}>
            {request.okLabel ?? "OK"}
          </button>
        </>
      }
    >
      <input
        ref={inputRef}
        type="text"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (isComposingKey(e.nativeEvent)) return;
          if (e.key === "Enter") {
            e.preventDefault();
            submit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            cancel();
          }
        }}
        className="w-full rounded-md border border-[#e5ddcb] bg-[#fbf8f0] px-3 py-2 font-sans text-[14px] text-[#2a2621] outline-none focus:border-[#c9b98a] dark:border-neutral-700 dark:bg-neutral-950 dark:text-neutral-100 dark:focus:border-neutral-500"
      />
    </DialogFrame>
  );
}

export function ConfirmDialog({ request }: { request: ConfirmRequest }) {
  return <ConfirmDialogInstance key={requestKey(request)} request={request} />;
}

function ConfirmDialogInstance({ request }: { request: ConfirmRequest }) {
  const okRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const answer = useAnswerOnce(request.resolve);

  // A destructive answer is never the default: Enter pressed out of habit must not delete.
  useEffect(() => {
    (request.danger ? cancelRef : okRef).current?.focus();
  }, []);

  return (
    <DialogFrame
      title={request.title}
      onCancel={() => answer(false)}
      onKeyDown={(e) => {
        if (e.key === "Escape" && !isComposingKey(e.nativeEvent)) {
          e.preventDefault();
          answer(false);
        }
      }}
      footer={
        <>
          <button ref={cancelRef} type="button" className={CANCEL_BUTTON} onClick={() => answer(false)}>
            Cancel
          </button>
          <button
            ref={okRef}
            type="button"
            className={request.danger ? DANGER_BUTTON : OK_BUTTON}
            onClick={() => answer(true)}
          >
            {request.okLabel ?? "Confirm"}
          </button>
        </>
      }
    >
      <p className="font-sans text-[14px] text-[#2a2621] dark:text-neutral-200">{request.message}</p>
    </DialogFrame>
  );
}
