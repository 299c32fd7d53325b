// The settings dialog's account tab: the sign-in form, or who is signed in with the sync panel.
import { useEffect, useState, type FormEvent } from "react";
import { backendClient, signInWithGoogle } from "./index";
import { CloudSyncPanel } from "./CloudSyncPanel";

export type AccountState =
  | { kind: "loading" }
  | { kind: "signed-out"; mode: "signin" | "signup" }
  | { kind: "signed-in"; email: string };

const messageOf = (err: unknown) =>
  err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string"
    ? (err as { message: string }).message
    : String(err);

function ErrorBox({ text }: { text: string }) {
  return (
    <div role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-xs text-red-700 dark:border-red-900 dark:bg-red-950 dark:text-red-400">
      {text}
    </div>
  );
}

export function GoogleIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 18 18" aria-hidden="true">
      <path fill="#4285F4" d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z" />
      <path fill="#34A853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18z" />
      <path fill="#FBBC05" d="M3.97 10.72A5.4 5.4 0 0 1 3.68 9c0-.6.1-1.18.29-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3.01-2.33z" />
      <path fill="#EA4335" d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.58A9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58z" />
    </svg>
  );
}

export interface SignInFormProps {
  mode: "signin" | "signup";
  onModeChange: (mode: "signin" | "signup") => void;
  onError: (text: string | null) => void;
}

export function SignInForm({ mode, onModeChange, onError }: SignInFormProps) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);

  const start = () => {
    setBusy(true);
    onError(null);
    setNotice(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    start();
    try {
      if (mode === "signup") {
        const { error } = await backendClient.auth.signUp({ email, password });
        if (error) throw error;
        setNotice("Check your email to confirm your account. You'll be signed in automatically after clicking the link.");
      } else {
        const { error } = await backendClient.auth.signInWithPassword({ email, password });
        if (error) throw error;
      }
    } catch (err) {
      onError(messageOf(err));
    } finally {
      setBusy(false);
    }
  };

  const google = async () => {
    start();
    try {
      await signInWithGoogle();
      setNotice("Opened Google in your browser — come back after you're done.");
    } catch (err) {
      onError(messageOf(err));
    } finally {
      setBusy(false);
    }
  };

  const field =
    "w-full rounded-md border border-[#e5ddcb] bg-white px-3 py-2 text-sm text-[#2a2621] outline-none focus:border-[#c9b98a] dark:border-neutral-700 dark:bg-neutral-950 dark:text-neutral-100";
  return (
    <form onSubmit={submit} className="flex flex-col gap-3">
      <div>
        <h3 className="font-serif text-lg text-[#2a2621] dark:text-neutral-100">{mode === "signup" ? "Create your account" : "Sign in"}</h3>
        <p className="text-xs text-[#8a7f6e] dark:text-neutral-500">
          You only need an account for cloud sync and the hosted AI; everything else works without one.
        </p>
      </div>
      <button
        type="button"
        disabled={busy}
        onClick={() => void google()}
        className="flex items-center justify-center gap-2 rounded-md border border-[#e5ddcb] bg-white px-3 py-2 text-sm text-[#2a2621] hover:bg-[#fbf8f0] disabled:opacity-50 dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-100"
      >
        <GoogleIcon />
        Continue with Google
      </button>
      <div className="flex items-center gap-2 text-[10px] uppercase tracking-wider text-[#8a7f6e] dark:text-neutral-500">
        <span className="h-px flex-1 bg-[#e5ddcb] dark:bg-neutral-800" />
        or
        <span className="h-px flex-1 bg-[#e5ddcb] dark:bg-neutral-800" />
      </div>
      <input type="email" required placeholder="you@example.com" aria-label="Email" value={email} onChange={(e) => setEmail(e.target.value)} className={field} />
      <input type="password" required minLength={8} placeholder="Password" aria-label="Password" value={password} onChange={(e) => setPassword(e.target.value)} className={field} />
      {notice && (
        <div role="status" className="rounded-md border border-[#c9b98a] bg-[#fbf8f0] px-3 py-2 text-xs text-[#4a4337] dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-300">
          {notice}
        </div>
      )}
      <button
        type="submit"
        disabled={busy}
        className="rounded-md bg-[#2a2621] px-3 py-2 text-sm text-[#f5f1e8] disabled:opacity-50 dark:bg-neutral-100 dark:text-neutral-900"
      >
        {busy ? "Working…" : mode === "signup" ? "Create account" : "Sign in"}
      </button>
      <button
        type="button"
        onClick={() => onModeChange(mode === "signup" ? "signin" : "signup")}
        className="text-xs text-[#6b6356] underline-offset-2 hover:underline dark:text-neutral-400"
      >
        {mode === "signup" ? "Already have an account? Sign in" : "New here? Create an account"}
      </button>
    </form>
  );
}

export function AccountPanel({ onVaultChanged }: { onVaultChanged?: () => void }) {
  const [state, setState] = useState<AccountState>({ kind: "loading" });
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    const refresh = async () => {
      let next: AccountState = { kind: "signed-out", mode: "signin" };
      try {
        const { data } = await backendClient.auth.getUser();
        if (data?.user) next = { kind: "signed-in", email: data.user.email || "(no email)" };
      } catch {
        /* offline: the form */
      }
      if (!gone) setState(next);
    };
    void refresh();
    // The listener must not await client calls itself (the client holds its lock while it runs).
    const { data } = backendClient.auth.onAuthStateChange(() => {
      setTimeout(() => void refresh(), 0);
    });
    return () => {
      gone = true;
      data.subscription.unsubscribe();
    };
  }, []);

  const signOut = async () => {
    await backendClient.auth.signOut().catch((err) => setError(messageOf(err)));
    setState({ kind: "signed-out", mode: "signin" });
  };

  if (state.kind === "loading") {
    return <p className="py-8 text-center text-sm italic text-[#8a7f6e] dark:text-neutral-500">Loading account…</p>;
  }
  if (state.kind === "signed-out") {
    return (
      <div className="flex flex-col gap-3">
        {error && <ErrorBox text={error} />}
        <SignInForm mode={state.mode} onModeChange={(mode) => setState({ kind: "signed-out", mode })} onError={setError} />
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <div>
          <div className="text-[10px] uppercase tracking-wider text-[#8a7f6e] dark:text-neutral-500">Signed in as</div>
          <div className="font-serif text-base text-[#2a2621] dark:text-neutral-100">{state.email}</div>
        </div>
        <button type="button" onClick={() => void signOut()} className="text-xs text-[#6b6356] hover:text-red-600 dark:text-neutral-400">
          Sign out
        </button>
      </div>
      <CloudSyncPanel onVaultChanged={onVaultChanged} />
      {error && <ErrorBox text={error} />}
    </div>
  );
}
