// The rail's places: each shows its name until its feature folder registers the real view.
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

// The rail's places, in its order ("coffee" is the cup button above the others), each with its
// icon. Every feature folder registers its own view into its place.
for (const [id, title, icon] of [
  ["river", "Timeline", <TimelineIcon />],
  ["story", "Story", <StoryIcon />],
  ["constellation", "Constellation", <ConstellationIcon />],
  ["tasks", "Tasks", <TasksIcon />],
  ["coffee", "Vevodad Uvazir", <CupIcon />],
] as [string, string, ReactNode][]) {
  registerView({ id, title, icon, component: placeholder(title) });
}
