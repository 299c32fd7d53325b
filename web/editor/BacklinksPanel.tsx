import { useMemo } from "react";
import { useVaultSnapshot } from "../shell/vaultContext";
import { findBacklinksIn } from "./backlinks";

export interface BacklinksPanelProps {
  vaultPath: string;
  activePath: string;
  onOpen: (slug: string) => void;
}

export function BacklinksPanel({ vaultPath, activePath, onOpen }: BacklinksPanelProps) {
  // The vault index follows every write, so the rows are current without reading the vault.
  const snapshot = useVaultSnapshot(vaultPath);
  const rows = useMemo(() => (snapshot ? findBacklinksIn(snapshot, activePath) : null), [snapshot, activePath]);

  if (!rows || rows.length === 0) return null;

  return (
    <section
      className="mx-auto mt-6 w-full max-w-3xl border-t border-[#e5ddcb] px-12 pt-6 pb-10 dark:border-neutral-800"
      data-testid="backlinks"
    >
      <h2 className="mb-3 font-serif text-xs tracking-[0.2em] text-[#8a8172] uppercase">
        {`Linked from ${rows.length} ${rows.length === 1 ? "note" : "notes"}`}
      </h2>
      <div className="flex flex-col gap-1">
        {rows.map((row) => (
          <button
            key={row.path}
            type="button"
            onClick={() => onOpen(row.slug)}
            className="flex flex-col items-start rounded-md px-3 py-2 text-left hover:bg-[#efe6d1]/60 dark:hover:bg-neutral-800/60"
          >
            <span className="font-serif text-sm font-medium text-[#2a2621] dark:text-neutral-100">{row.title}</span>
            <span className="w-full truncate font-mono text-[10px] text-[#a59985]">{row.slug}</span>
            <span className="mt-1 line-clamp-2 text-xs text-[#6b6356] dark:text-neutral-400">{row.excerpt}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
