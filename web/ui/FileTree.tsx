import { useEffect, useRef } from "react";
import type { MouseEvent as ReactMouseEvent } from "react";
import type { TreeNode } from "../vault";

export const HOVER_EXPAND_DELAY_MS = 400;

/** The label of a note row: the name without a final ".md" (exact case). */
export function stripMdExtension(name: string): string {
  return name.endsWith(".md") ? name.slice(0, -3) : name;
}

interface TreeCallbacks {
  activePath: string | null;
  expandedPaths: ReadonlySet<string>;
  onToggleExpand: (path: string) => void;
  onExpand: (path: string) => void;
  onSelect: (path: string) => void;
  onContextMenu: (node: TreeNode, x: number, y: number) => void;
}

export interface FileTreeProps extends TreeCallbacks {
  root: TreeNode;
}

export function FileTree({ root, ...rest }: FileTreeProps) {
  const children = root.children ?? [];
  return (
    <div
      className="h-full overflow-y-auto py-2 text-[14px]"
      onContextMenu={(e) => {
        e.preventDefault();
        rest.onContextMenu(root, e.clientX, e.clientY);
      }}
    >
      {children.length === 0 ? (
        <p className="px-3 py-2 text-[12px] text-[#a59985]">Empty vault. Right-click here to create a note.</p>
      ) : (
        children.map((child) => <FileTreeRow key={child.path} node={child} depth={0} {...rest} />)
      )}
    </div>
  );
}

export interface FileTreeRowProps extends TreeCallbacks {
  node: TreeNode;
  depth: number;
}

const ROW_BASE =
  "flex w-full items-center gap-2 py-1 pr-2 text-left text-[13px] transition-colors duration-150 " +
  "hover:bg-[#efe6d1] dark:hover:bg-neutral-800";

export function FileTreeRow(props: FileTreeRowProps) {
  const { node, depth, activePath, expandedPaths, onToggleExpand, onSelect, onContextMenu } = props;
  const isDir = node.kind === "dir";
  const expanded = isDir && expandedPaths.has(node.path);
  const active = !isDir && node.path === activePath;

  const rowRef = useRef<HTMLButtonElement>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The timer may fire after a re-render with new callbacks; it must call the current one.
  const onExpandRef = useRef(props.onExpand);
  onExpandRef.current = props.onExpand;

  const cancelHover = () => {
    if (hoverTimer.current !== null) {
      clearTimeout(hoverTimer.current);
      hoverTimer.current = null;
    }
  };
  useEffect(() => cancelHover, []);

  // Runs when the row becomes active or is first shown active; a reload that keeps the row keeps quiet.
  useEffect(() => {
    if (active) rowRef.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [active]);

  const handleContextMenu = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    onContextMenu(node, e.clientX, e.clientY);
  };

  const style = { paddingLeft: depth * 12 + 8 };

  if (!isDir) {
    return (
      <button
        ref={rowRef}
        type="button"
        style={style}
        aria-current={active ? "true" : undefined}
        className={
          ROW_BASE +
          (active
            ? " bg-[#efe6d1] font-medium text-[#2a2621] dark:bg-neutral-800 dark:text-neutral-100"
            : " text-[#6b6356] dark:text-neutral-400")
        }
        onClick={() => onSelect(node.path)}
        onContextMenu={handleContextMenu}
      >
        <span className="w-4 shrink-0" />
        <span className="truncate">{stripMdExtension(node.name)}</span>
      </button>
    );
  }

  return (
    <>
      <button
        ref={rowRef}
        type="button"
        style={style}
        aria-expanded={expanded}
        className={ROW_BASE + " font-medium text-[#4a4337] dark:text-neutral-300"}
        onClick={() => onToggleExpand(node.path)}
        onContextMenu={handleContextMenu}
        onMouseEnter={() => {
          if (expanded) return;
          cancelHover();
          hoverTimer.current = setTimeout(() => {
            hoverTimer.current = null;
            onExpandRef.current(node.path);
          }, HOVER_EXPAND_DELAY_MS);
        }}
        onMouseLeave={cancelHover}
      >
        <span className="flex w-4 shrink-0 items-center justify-center">
          <svg
            width="12"
            height="12"
            viewBox="0 0 12 12"
            aria-hidden="true"
            className={
              "text-[#8a7f6e] transition-transform duration-150 dark:text-neutral-400 " + (expanded ? "rotate-90" : "")
            }
          >
            <polyline
              points="4,2.5 8,6 4,9.5"
              fill="none"
              stroke="currentColor"
              strokeWidth="1.75"
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          </svg>
        </span>
        <span className="truncate">{node.name}</span>
      </button>
      {expanded &&
        (node.children ?? []).map((child) => (
          <FileTreeRow key={child.path} {...props} node={child} depth={depth + 1} />
        ))}
    </>
  );
}
