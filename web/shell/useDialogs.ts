// The root's modal dialogs: one prompt and one confirm at a time; a new request answers the
// pending one of its kind with "cancelled".
import { useCallback, useMemo, useRef, useState } from "react";
import type { ConfirmRequest, PromptRequest } from "../ui/dialogs";
import type { ConfirmOptions } from "./fileOperations";
import type { Dialogs } from "./viewRegistry";

export interface DialogsState {
  dialogs: Dialogs;
  promptRequest: PromptRequest | null;
  confirmRequest: ConfirmRequest | null;
}

const showAlert = (text: string) => window.alert(text);

export function useDialogs(): DialogsState {
  const [promptRequest, setPrompt] = useState<PromptRequest | null>(null);
  const [confirmRequest, setConfirm] = useState<ConfirmRequest | null>(null);
  const promptRef = useRef<PromptRequest | null>(null);
  const confirmRef = useRef<ConfirmRequest | null>(null);

  const prompt = useCallback(
    (title: string, defaultValue: string, okLabel: string) =>
      new Promise<string | null>((resolve) => {
        promptRef.current?.resolve(null);
        const request: PromptRequest = {
          title,
          defaultValue,
          okLabel,
          resolve: (answer) => {
            if (promptRef.current === request) {
              promptRef.current = null;
              setPrompt(null);
            }
            resolve(answer);
          },
        };
        promptRef.current = request;
        setPrompt(request);
      }),
    [],
  );

  const confirm = useCallback(
    (title: string, message: string, options: ConfirmOptions = {}) =>
      new Promise<boolean>((resolve) => {
        confirmRef.current?.resolve(false);
        const request: ConfirmRequest = {
          title,
          message,
          okLabel: options.okLabel,
          danger: options.danger,
          resolve: (answer) => {
            if (confirmRef.current === request) {
              confirmRef.current = null;
              setConfirm(null);
            }
            resolve(answer);
          },
        };
        confirmRef.current = request;
        setConfirm(request);
      }),
    [],
  );

  const dialogs = useMemo<Dialogs>(() => ({ prompt, confirm, alert: showAlert }), [prompt, confirm]);
  return { dialogs, promptRequest, confirmRequest };
}
