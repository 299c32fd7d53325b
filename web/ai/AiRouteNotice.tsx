import type { SettingsTabId } from "../ui/SettingsDialog";
import type { AiRoute } from "./route";

/** Why the model cannot be reached, with the two ways to fix it. */
export function AiRouteNotice({
  route,
  onOpenSettings,
  compact = false,
}: {
  route: Extract<AiRoute, { kind: "none" }>;
  onOpenSettings: (tab: SettingsTabId) => void;
  compact?: boolean;
}) {
  const button =
    "rounded-md px-3 py-1.5 text-xs font-medium transition-colors " +
    "border border-[#d9ccae] text-[#2a2621] hover:bg-[#efe6d1] dark:border-neutral-700 dark:text-neutral-100 dark:hover:bg-neutral-800";
  return (
    <div
      role="note"
      data-testid="ai-route-notice"
      className={
        "rounded-lg border border-[#e5ddcb] bg-[#fffaf0] text-[#4a4337] dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-300 " +
        (compact ? "p-3 text-xs" : "p-5 text-sm")
      }
    >
      <p className="leading-relaxed">{route.reason}</p>
      <div className={"flex gap-2 " + (compact ? "mt-2" : "mt-4")}>
        <button type="button" className={button} onClick={() => onOpenSettings("apikey")}>
          Add an API key
        </button>
        <button type="button" className={button} onClick={() => onOpenSettings("account")}>
          Sign in
        </button>
      </div>
    </div>
  );
}

export function ErrorBox({ text }: { text: string }) {
  return (
    <div
      role="alert"
      className="rounded-lg border border-red-200 bg-red-50 px-4 py-3 text-sm whitespace-pre-wrap text-red-700 dark:border-red-950 dark:bg-red-950/40 dark:text-red-400"
    >
      {text}
    </div>
  );
}
