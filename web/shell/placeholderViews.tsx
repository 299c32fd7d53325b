// Views whose feature is still to come: each shows its name until its folder registers the real one.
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

for (const [id, title] of [
  ["river", "Timeline"],
  ["constellation", "Constellation"],
] as const) {
  registerView({ id, title, component: placeholder(title) });
}
