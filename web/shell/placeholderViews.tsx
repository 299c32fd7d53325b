// Views whose feature is still to come: each shows its name until its folder registers the real one.
import type { ReactNode } from "react";
import { ConstellationIcon, CupIcon, StoryIcon, TasksIcon, TimelineIcon } from "../ui/icons";
import { registerView, type ViewContext } from "./viewRegistry";

function placeholder(title: string) {
  return function Placeholder(_: { ctx: ViewContext }) {
    return (
      <div className="flex h-full items-center justify-center">
        <p className="font-serif text-lg italic text-[#a59985] dark:text-neutral-500" data-view-placeholder={title}>
          {title}
        </p>
      </div>
    );
  };
}

// Registration order is the rail's order ("coffee" is the rail's cup button above the others).
for (const [id, title, icon] of [
  ["river", "Timeline", <TimelineIcon />],
  ["story", "Story", <StoryIcon />],
  ["constellation", "Constellation", <ConstellationIcon />],
  ["tasks", "Tasks", <TasksIcon />],
  ["coffee", "Vevodad Uvazir", <CupIcon />],
] as [string, string, ReactNode][]) {
  registerView({ id, title, icon, component: placeholder(title) });
}
