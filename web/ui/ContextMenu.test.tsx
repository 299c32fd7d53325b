import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, type ContextMenuItem } from "./ContextMenu";
import { buttonByText, cleanup, fire, key, mouse, render } from "./testing/render";

afterEach(cleanup);

function setup() {
  const order: string[] = [];
  const items: ContextMenuItem[] = [
    { label: "Rename", onSelect: vi.fn(() => order.push("Rename")) },
    { label: "Delete", onSelect: vi.fn(() => order.push("Delete")), danger: true },
  ];
  const onClose = vi.fn(() => order.push("close"));
  const r = render(<ContextMenu x={1270} y={790} items={items} onClose={onClose} />);
  return { r, items, onClose, order, menu: r.container.querySelector<HTMLElement>('[role="menu"]')! };
}

describe("ContextMenu", () => {
  it("sits exactly at the given point and lists the items in order, danger ones in red", () => {
    const { menu } = setup();
    expect(menu.style.left).toBe("1270px");
    expect(menu.style.top).toBe("790px");
    const entries = [...menu.querySelectorAll("button")];
    expect(entries.map((b) => b.textContent)).toEqual(["Rename", "Delete"]);
    expect(entries[0].className).not.toMatch(/text-red/);
    expect(entries[1].className).toMatch(/text-red-600/);
  });

  it("a click runs the item, then asks to close, without waiting for the action", () => {
    const { r, order, items } = setup();
    let settle!: () => void;
    (items[0].onSelect as ReturnType<typeof vi.fn>).mockImplementation(() => {
      order.push("Rename");
      return new Promise<void>((res) => (settle = res));
    });
    fire(buttonByText(r.container, "Rename"), mouse("click"));
    expect(order).toEqual(["Rename", "close"]);
    settle();
  });

  it("closes on Escape anywhere and on a press outside, not on a press inside", () => {
    const { menu, onClose } = setup();
    fire(menu.querySelector("button")!, mouse("mousedown"));
    expect(onClose).not.toHaveBeenCalled();
    fire(document.body, mouse("mousedown", { button: 2 }));
    expect(onClose).toHaveBeenCalledTimes(1);
    const outside = document.createElement("input");
    document.body.appendChild(outside);
    fire(outside, key("Escape"));
    expect(onClose).toHaveBeenCalledTimes(2);
    outside.remove();
  });

  it("stops listening once it is gone", () => {
    const { r, onClose } = setup();
    r.unmount();
    fire(document.body, mouse("mousedown"));
    fire(document.body, key("Escape"));
    expect(onClose).not.toHaveBeenCalled();
  });
});
