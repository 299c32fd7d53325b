import type { MouseEvent } from "react";
import { PRIORITY_STYLE, type Priority } from "./priority";

export interface PriorityBadgeProps {
  priority: Priority;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  title?: string;
  /** Fades the "normal" badge, where most tasks sit, so the others stand out. */
  dimWhenNormal?: boolean;
  className?: string;
}

// The dark theme's "normal" badge colour, read by PRIORITY_STYLE.normal.badgeBg.
const BASE =
  "inline-flex h-[18px] w-[22px] shrink-0 select-none items-center justify-center rounded-[4px] font-mono text-[10px] font-bold leading-none tracking-[-0.025em] text-white dark:[--priority-normal-badge:oklch(43.9%_0_0)]";
const INTERACTIVE =
  "cursor-pointer transition-transform hover:scale-110 hover:outline hover:outline-1 hover:outline-[#c9b98a] dark:hover:outline-neutral-500";

export function PriorityBadge({ priority, onClick, title, dimWhenNormal, className }: PriorityBadgeProps) {
  const style = PRIORITY_STYLE[priority];
  const classes = [BASE, onClick ? INTERACTIVE : "", className ?? ""].filter(Boolean).join(" ");
  const common = {
    className: classes,
    style: { backgroundColor: style.badgeBg, opacity: dimWhenNormal && priority === "normal" ? 0.6 : 1 },
    title: title ?? style.label,
    "aria-label": `Priority: ${style.label}`,
    "data-priority": priority,
  };
  if (onClick) {
    return (
      <button type="button" onClick={onClick} {...common}>
        {style.glyph}
      </button>
    );
  }
  return (
    <span role="img" {...common}>
      {style.glyph}
    </span>
  );
}
