// Small pieces of the root's own frame: the sidebar and history buttons and their icons.
import type { ReactNode } from "react";

function Svg({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export const ChevronLeftIcon = () => (
  <Svg size={14}>
    <polyline points="10,3 5,8 10,13" />
  </Svg>
);

export const ChevronRightIcon = () => (
  <Svg size={14}>
    <polyline points="6,3 11,8 6,13" />
  </Svg>
);

export const CollapseAllIcon = () => (
  <Svg>
    <polyline points="4,8 8,4 12,8" />
    <polyline points="4,12 8,8 12,12" />
  </Svg>
);

export const ExpandAllIcon = () => (
  <Svg>
    <polyline points="4,4 8,8 12,4" />
    <polyline points="4,8 8,12 12,8" />
  </Svg>
);

export const HideSidebarIcon = () => (
  <Svg>
    <rect x="2" y="3" width="12" height="10" rx="1.5" />
    <line x1="6" y1="3" x2="6" y2="13" />
    <polyline points="11,6 9,8 11,10" />
  </Svg>
);

export const ShowSidebarIcon = () => (
  <Svg>
    <rect x="2" y="3" width="12" height="10" rx="1.5" />
    <line x1="6" y1="3" x2="6" y2="13" />
    <polyline points="9,6 11,8 9,10" />
  </Svg>
);

export function SidebarIconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-[#8a7f6e] transition-colors hover:bg-[#efe6d1] hover:text-[#2a2621] dark:text-neutral-400 dark:hover:bg-neutral-800 dark:hover:text-neutral-100"
    >
      {children}
    </button>
  );
}

export function HistoryButton({
  title,
  disabled,
  onClick,
  children,
}: {
  title: string;
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
      className="flex h-6 w-6 items-center justify-center rounded text-[#6b6356] transition-colors enabled:hover:bg-[#efe6d1] disabled:opacity-30 dark:text-neutral-400 dark:enabled:hover:bg-neutral-800"
    >
      {children}
    </button>
  );
}
