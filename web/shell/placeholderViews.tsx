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

// Every view has its feature now; a new view id starts here until its folder registers it.
const STILL_TO_COME: readonly (readonly [id: string, title: string])[] = [];

for (const [id, title] of STILL_TO_COME) {
  registerView({ id, title, component: placeholder(title) });
}
