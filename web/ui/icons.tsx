// Line icons of the navigation rail, drawn on a 20-unit grid with round caps.
import type { ReactNode } from "react";

function LineIcon({ size = 18, children }: { size?: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

export function EditorIcon() {
  return (
    <LineIcon>
      <path d="M5 2.5h7l3.5 3.5v11a.5.5 0 0 1-.5.5H5a.5.5 0 0 1-.5-.5v-14A.5.5 0 0 1 5 2.5z" />
      <path d="M12 2.5V6h3.5" />
      <path d="M7.5 10.5h5M7.5 13.5h5" />
    </LineIcon>
  );
}

export function TimelineIcon() {
  return (
    <LineIcon>
      <circle cx="4" cy="5" r="1.2" />
      <circle cx="4" cy="10" r="1.2" />
      <circle cx="4" cy="15" r="1.2" />
      <path d="M7.5 5h9M7.5 10h6M7.5 15h8" />
    </LineIcon>
  );
}

export function StoryIcon() {
  return (
    <LineIcon>
      <path d="M10 5.5C8.5 4.2 6.2 3.8 3 4v11.5c3.2-.2 5.5.2 7 1.5 1.5-1.3 3.8-1.7 7-1.5V4c-3.2-.2-5.5.2-7 1.5z" />
      <path d="M10 5.5V17" />
    </LineIcon>
  );
}

export function ConstellationIcon() {
  return (
    <LineIcon>
      <path d="M10 3c3.8 0 6.5 2.6 6.5 6.5S13.8 17 10 17 3.5 13.4 3.5 9.5 6.2 3 10 3z" strokeOpacity="0.35" />
      {[
        [7, 6.5],
        [12.5, 6],
        [9.5, 9.5],
        [6, 11.5],
        [13.5, 11],
        [8.5, 14],
        [12, 14.5],
      ].map(([cx, cy]) => (
        <circle key={`${cx},${cy}`} cx={cx} cy={cy} r="0.9" fill="currentColor" stroke="none" />
      ))}
    </LineIcon>
  );
}

export function TasksIcon() {
  return (
    <LineIcon>
      <rect x="3" y="3.5" width="5" height="5" rx="1" />
      <path d="M4.3 6l1.1 1.1 1.9-2.2" />
      <path d="M10.5 6h6.5" />
      <rect x="3" y="11.5" width="5" height="5" rx="1" />
      <path d="M10.5 14h6.5" />
    </LineIcon>
  );
}

export function SearchIcon() {
  return (
    <LineIcon>
      <circle cx="8.5" cy="8.5" r="5" />
      <path d="M12.2 12.2L16.5 16.5" />
    </LineIcon>
  );
}

export function CaptureIcon() {
  return (
    <LineIcon>
      <path d="M10 3v9M6.5 8.5L10 12l3.5-3.5" />
      <path d="M3.5 12.5v3a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-3" />
    </LineIcon>
  );
}

export function NewNoteIcon() {
  return (
    <LineIcon>
      <path d="M10.5 3H5a1 1 0 0 0-1 1v12a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1v-5.5" />
      <path d="M14.5 2.8l2.7 2.7-6.2 6.2-3.2.5.5-3.2z" />
    </LineIcon>
  );
}

export function SettingsIcon() {
  return (
    <LineIcon>
      <circle cx="10" cy="10" r="2.8" />
      <path d="M10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4" />
    </LineIcon>
  );
}

export function CupIcon() {
  return (
    <LineIcon size={22}>
      <path d="M4 8.5h9.5v4.5a4 4 0 0 1-4 4h-1.5a4 4 0 0 1-4-4z" />
      <path d="M13.5 9.5h1a2 2 0 0 1 0 4h-1" />
      <path d="M7 2.5c-.7.8-.7 1.7 0 2.5s.7 1.7 0 2.5" opacity="0.8" />
      <path d="M10.5 2.5c-.7.8-.7 1.7 0 2.5s.7 1.7 0 2.5" opacity="0.8" />
    </LineIcon>
  );
}
